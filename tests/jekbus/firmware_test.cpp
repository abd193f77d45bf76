// Board firmware transfer on the bridge in process: images written by jek_sim, the request
// as a broker document, the boards' answers injected at the link's receive side, the block
// frames taken where they enter the link and the fwmdevupdate documents as published.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "bridge_fixture.h"
#include "json_at.h"
#include "qo_program.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

using bridgetest::BridgeFixture;
using bridgetest::jsonAt;

// One type-21 frame taken apart; size is the count of data bytes alone, without the nine bytes in
// front of them.
struct Block {
    int number, total, size, source;
    std::vector<uint8_t> bytes;
};

// Plays both the requester and the board. A request enters as a broker document, answers enter at
// the receive side, and each helper that injects also polls, so its effects can be checked on
// return. The blocks sent and the documents published pile up over the life of a rig, so tests
// compare counts or look at the newest.
class FirmwareRig : public BridgeFixture {
public:
    // Writes vum/fw/<name> under the root with `jek_sim image`; its summary line.
    std::string image(const std::string& name, const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv = {QO_PYTHON3, JEK_SIM_PROGRAM, "image", root() + "/vum/fw/" + name};
        argv.insert(argv.end(), options.begin(), options.end());
        qotest::ProgramProcess run("image", root(), argv);
        // Waiting for the exit matters: a request sent earlier could meet a half-written image.
        EXPECT_EQ(run.waitExit(20000), 0) << run.log();
        return run.output();
    }
    std::vector<uint8_t> file(const std::string& name) {
        const std::string text = qotest::readFile(root() + "/vum/fw/" + name);
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    void request(const std::string& name, const std::string& address = "1", int id = 1,
                 const std::string& source = "VUM") {
        // The address travels as text, which lets a test send one that is no number.
        document("{\"fwm\":{\"fwmdevimages\":{\"binary\":[{\"id\":" + std::to_string(id) + ",\"path\":\"/vum/fw/" +
                 name + "\",\"deviceAddress\":\"" + address + "\",\"source\":{\"source\":\"" + source + "\"}}]}}}");
    }
    // A type-22 answer from the board.
    void answer(int status, int block, int total, int address = 1, int progress = 0) {
        // Block and total go low byte first. The statuses used here are 1 for accepted, 2 for
        // complete, 3 for failed and 5 for a request to resend.
        inject(22, sequence_++ & 3,
               {(uint8_t)address, 0x6C, 22, 8, 0, (uint8_t)status, (uint8_t)progress, (uint8_t)(block & 0xFF),
                (uint8_t)(block >> 8), (uint8_t)(total & 0xFF), (uint8_t)(total >> 8)});
        bridge().periodic_poll_recv_data();
    }
    // Hands the bridge the board's revision as text in a type-129 frame; the pacing of a later
    // transfer depends on it.
    void sync(const std::string& text) {
        inject(129, sequence_++ & 3, std::vector<uint8_t>(text.begin(), text.end()));
        bridge().periodic_poll_recv_data();
    }
    std::vector<Block> blocks() {
        std::vector<Block> result;
        for (const auto& frame : sent()) {
            // Other frames the bridge sends are left out, so the counts in the tests are of block
            // frames alone.
            if (frame.type() != 21) continue;
            const uint8_t* p = frame.bytes.data() + P2P_HEADER;
            EXPECT_EQ(p[1], 0x6C);
            EXPECT_EQ(p[2], 21);
            // The length byte counts the data and six bytes more: a block of 8 bytes makes a frame
            // length of 17 and a length byte of 14.
            EXPECT_EQ(p[3], frame.length - 9 + 6);
            result.push_back(Block{p[5] | (p[6] << 8), p[7] | (p[8] << 8), frame.length - 9, p[4],
                                   std::vector<uint8_t>(p + 9, p + frame.length)});
        }
        return result;
    }
    // -1 means no block has been sent yet, so it cannot be mistaken for block 0.
    int lastBlock() {
        const std::vector<Block> all = blocks();
        return all.empty() ? -1 : all.back().number;
    }
    std::vector<std::string> updates() { return broker().publishes(); }
    // An empty text when nothing was published, so a status check on it fails without reading past
    // the list.
    std::string last() {
        const auto all = updates();
        return all.empty() ? "" : all.back();
    }
    // Accepts every block as it comes until the board's last, which completes.
    void acceptAll() {
        // The guard ends the loop if the transfer never leaves kTransferring. At least one block
        // must have been sent, since the newest one is what gets answered.
        for (int guard = 0; guard < 5000 && firmware().getState() == firmware_::kTransferring; ++guard) {
            const Block b = blocks().back();
            // Only the last block gets status 2. Progress is the share done after this block:
            // block 20 of 46 gives 21 * 100 / 46 = 45.
            answer(b.number == b.total - 1 ? 2 : 1, b.number, b.total, 1, (b.number + 1) * 100 / b.total);
        }
    }
    const firmware_& firmware() { return bridge().firmwareTransfer(); }

private:
    // Only the low two bits go out, so the numbers run 0, 1, 2, 3 and start over; answers and SYNC
    // texts share the one count.
    int sequence_ = 0;
};

// The value as JSON text: a string keeps its quotes, which is why the expected values carry
// escaped ones.
std::string status(const std::string& doc) { return jsonAt(doc, "/fwm/fwmdevupdate/status"); }

TEST(FirmwareTransfer, PlainAndEncipheredImagesGoOutBlockByBlockAsStored) {
    struct Case {
        const char* name;
        bool enciphered;
        int header;
    } cases[] = {{"JK01020100.bin", false, 8}, {"JK02030004.bin", true, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareRig rig;
        const int k = 40;
        // The length covers five header-sized blocks and 40 of 128 bytes; with the header itself
        // as block 0 that makes 46 blocks. For the plain image it is 40 + 5120 = 5160.
        std::vector<std::string> options = {"--length", std::to_string(5 * c.header + 128 * k)};
        if (c.enciphered) options.push_back("--enciphered");
        rig.image(c.name, options);
        rig.request(c.name);
        // The request alone publishes the start at progress 0, before the board has answered
        // anything.
        ASSERT_EQ(rig.updates().size(), 1u);
        const std::string started = rig.updates()[0];
        EXPECT_EQ(status(started), "\"IN_PROGRESS\"");
        EXPECT_EQ(jsonAt(started, "/fwm/fwmdevupdate/progress"), "0");
        EXPECT_EQ(jsonAt(started, "/fwm/fwmdevupdate/deviceAddress"), "\"1\"");
        // The revision is read from the file name: JK01020100 becomes 01.02.0100.
        EXPECT_EQ(jsonAt(started, "/fwm/fwmdevupdate/upgradeSwRevision"),
                  c.enciphered ? "\"02.03.0004\"" : "\"01.02.0100\"");
        // Id and path are absent while the transfer runs and appear in the document that ends it.
        EXPECT_EQ(jsonAt(started, "/fwm/fwmdevupdate/id"), "");
        EXPECT_EQ(jsonAt(started, "/fwm/fwmdevupdate/path"), "");
        rig.acceptAll();

        const std::vector<Block> blocks = rig.blocks();
        ASSERT_EQ(blocks.size(), (size_t)(k + 6));
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].number, (int)i);
            EXPECT_EQ(blocks[i].total, k + 6);
            EXPECT_EQ(blocks[i].source, 1);
            EXPECT_TRUE(blocks[i].size == c.header || blocks[i].size == 128) << blocks[i].size;
            joined.insert(joined.end(), blocks[i].bytes.begin(), blocks[i].bytes.end());
        }
        EXPECT_EQ(blocks[0].size, c.header);
        // The blocks are the file as stored, header and enciphered record headers included.
        EXPECT_EQ(joined, rig.file(c.name));

        const auto updates = rig.updates();
        // The start, three progress reports and the completion: most answers publish nothing.
        ASSERT_EQ(updates.size(), 5u);
        // Reports come with the answers to every twentieth block. Of 46 blocks, 0, 20 and 40 give
        // 2, 45 and 89 percent.
        const int progressAt[] = {0, 20, 40};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(status(updates[1 + i]), "\"IN_PROGRESS\"");
            EXPECT_EQ(jsonAt(updates[1 + i], "/fwm/fwmdevupdate/progress"),
                      std::to_string((progressAt[i] + 1) * 100 / (k + 6)));
        }
        EXPECT_EQ(status(updates[4]), "\"FIRMWARE_UPDATE_COMPLETE\"");
        EXPECT_EQ(jsonAt(updates[4], "/fwm/fwmdevupdate/id"), "1");
        EXPECT_EQ(jsonAt(updates[4], "/fwm/fwmdevupdate/path"), "\"/vum/fw/" + std::string(c.name) + "\"");
        EXPECT_EQ(jsonAt(updates[4], "/fwm/fwmdevupdate/progress"), "100");
        EXPECT_EQ(rig.firmware().getState(), firmware_::kIdle);
    }
}

// The failures fall into two groups: a file that is refused before any block goes out, and a board
// whose answer ends a running transfer. Both must publish the request's own id, path and address
// and return to idle, so that the next request is taken.
TEST(FirmwareTransfer, EachFailurePublishesFailedAndALaterRequestSucceeds) {
    struct Case {
        const char* what;
        std::vector<std::string> image;  // jek_sim image options; empty: no file
        // After the request: drive the board's side.
        void (*board)(FirmwareRig&);
        int blocksSent;  // block frames of the failed transfer
    };
    const std::string small = std::to_string(40 + 128 * 4);  // 10 blocks
    // In the board's cases the request sends block 0 and the first answer brings block 1, so two
    // blocks are out when the bad answer arrives. An answer to block 2 is an error then, because
    // block 2 has not been sent.
    const Case cases[] = {
        {"missing file", {}, [](FirmwareRig&) {}, 0},
        {"bad CRC", {"--length", small, "--bad-crc"}, [](FirmwareRig&) {}, 0},
        {"L larger than the file", {"--length", small, "--cut", "500"}, [](FirmwareRig&) {}, 0},
        {"record count above L/256", {"--length", small, "--counts", "3"}, [](FirmwareRig&) {}, 0},
        {"blocks past the end of the file", {"--length", "0"}, [](FirmwareRig&) {}, 0},
        {"another board answers", {"--length", small},
         [](FirmwareRig& rig) {
             rig.answer(1, 0, 10);
             rig.answer(1, 1, 10, 2);
         },
         2},
        {"failure status", {"--length", small},
         [](FirmwareRig& rig) {
             rig.answer(1, 0, 10);
             rig.answer(3, 1, 10);
         },
         2},
        {"a block ahead", {"--length", small},
         [](FirmwareRig& rig) {
             rig.answer(1, 0, 10);
             rig.answer(1, 2, 10);
         },
         2},
        {"too many resend requests", {"--length", small},
         [](FirmwareRig& rig) {
             rig.answer(1, 0, 10);
             // Each request names block 0 while block 1 is current, so block 1 is sent again and
             // the transfer does not move on. The seventh request ends it.
             for (int i = 0; i < 7; ++i) rig.answer(5, 0, 10);
         },
         // block 0, block 1, and block 1 again for six of the seven requests
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FirmwareRig rig;
        if (!c.image.empty()) rig.image("JK01020100.bin", c.image);
        // The good image is written up front under another name, so the retry does not depend on
        // the file that failed.
        rig.image("JK01020200.bin", {"--length", small});
        rig.request("JK01020100.bin");
        c.board(rig);
        EXPECT_EQ((int)rig.blocks().size(), c.blocksSent);
        const std::string failed = rig.last();
        EXPECT_EQ(status(failed), "\"FIRMWARE_UPDATE_FAILED\"") << failed;
        EXPECT_EQ(jsonAt(failed, "/fwm/fwmdevupdate/id"), "1");
        EXPECT_EQ(jsonAt(failed, "/fwm/fwmdevupdate/path"), "\"/vum/fw/JK01020100.bin\"");
        EXPECT_EQ(jsonAt(failed, "/fwm/fwmdevupdate/deviceAddress"), "\"1\"");
        EXPECT_EQ(rig.firmware().getState(), firmware_::kIdle);

        // Drops the failed transfer's blocks, so that the count of 10 below is the second
        // transfer's alone. Published documents are not cleared; last() takes the newest.
        rig.sent().clear();
        rig.request("JK01020200.bin");
        rig.acceptAll();
        EXPECT_EQ(rig.blocks().size(), 10u);
        EXPECT_EQ(status(rig.last()), "\"FIRMWARE_UPDATE_COMPLETE\"") << rig.last();
    }
}

// A second request must not touch the transfer that is running: it gets its own failure, under its
// own id, path and address, and sends no block.
TEST(FirmwareTransfer, ARequestDuringATransferFailsAloneAndOlderAnswersChangeNothing) {
    FirmwareRig rig;
    rig.image("JK01020100.bin", {"--length", std::to_string(40 + 128 * 4)});
    rig.image("JK09090909.bin", {"--length", std::to_string(40 + 128 * 8)});
    rig.request("JK01020100.bin");
    rig.answer(1, 0, 10);
    rig.answer(1, 1, 10);
    const size_t before = rig.updates().size();
    rig.request("JK09090909.bin", "3", 7, "USB");
    ASSERT_EQ(rig.updates().size(), before + 1);
    EXPECT_EQ(status(rig.last()), "\"FIRMWARE_UPDATE_FAILED\"");
    EXPECT_EQ(jsonAt(rig.last(), "/fwm/fwmdevupdate/id"), "7");
    EXPECT_EQ(jsonAt(rig.last(), "/fwm/fwmdevupdate/path"), "\"/vum/fw/JK09090909.bin\"");
    EXPECT_EQ(jsonAt(rig.last(), "/fwm/fwmdevupdate/deviceAddress"), "\"3\"");
    // Blocks 0, 1 and 2 of the first transfer; the refused request added none.
    EXPECT_EQ(rig.blocks().size(), 3u);

    // An answer for an older block: nothing sent, nothing published.
    rig.answer(1, 0, 10);
    // Answers may arrive late or twice. Counting one for block 0 again would send a block twice or
    // move the transfer on too early.
    EXPECT_EQ(rig.blocks().size(), 3u);
    EXPECT_EQ(rig.updates().size(), before + 1);
    // The first transfer goes on to the end with its own blocks.
    rig.acceptAll();
    const auto blocks = rig.blocks();
    ASSERT_EQ(blocks.size(), 10u);
    // The refused image has 8 blocks of 128 bytes and so 14 in all; a total of 14 here would mean
    // its data had got into the running transfer.
    for (const Block& b : blocks) EXPECT_EQ(b.total, 10);
    EXPECT_EQ(status(rig.last()), "\"FIRMWARE_UPDATE_COMPLETE\"");
}

// Address 250 stands for all boards: the bridge sends a single type-41 frame and starts no
// transfer, so nothing is published and the state stays idle.
TEST(FirmwareTransfer, AddressAllBoardsSendsOnlyTheSourceFrame) {
    FirmwareRig rig;
    rig.image("JK01020100.bin", {"--length", std::to_string(40 + 128 * 4)});
    rig.request("JK01020100.bin", "250", 1, "USB");
    ASSERT_EQ(rig.sent().size(), 1u);
    EXPECT_EQ(rig.sent()[0].type(), 41);
    // fa is the address 250, 29 is the type 41, and the last byte is the source, 4 for USB.
    EXPECT_EQ(rig.sent()[0].payloadHex(), "fa6c290204");
    EXPECT_TRUE(rig.updates().empty());
    EXPECT_EQ(rig.firmware().getState(), firmware_::kIdle);
    // A source outside the five known goes out as 5; an address that is no number, nothing.
    rig.request("JK01020100.bin", "250", 1, "bogus");
    EXPECT_EQ(rig.sent().back().payloadHex(), "fa6c290205");
    rig.request("JK01020100.bin", "1x");
    // Still two frames: the request for "1x" is dropped whole, not taken as address 1.
    EXPECT_EQ(rig.sent().size(), 2u);
    EXPECT_TRUE(rig.updates().empty());
}

TEST(FirmwareTransfer, ResendRequestsPublishAndTheBlockNeverPassesTheLast) {
    FirmwareRig rig;
    rig.image("JK01020100.bin", {"--length", std::to_string(40 + 128 * 4)});
    rig.request("JK01020100.bin");
    rig.answer(1, 0, 10);
    const size_t before = rig.updates().size();
    rig.answer(5, 0, 10);  // behind: the current block again
    EXPECT_EQ(rig.lastBlock(), 1);
    rig.answer(5, 1, 10);  // at the current block: on to the next
    EXPECT_EQ(rig.lastBlock(), 2);
    // Each resend request publishes one update, whether it repeated the block or moved on.
    EXPECT_EQ(rig.updates().size(), before + 2);
    EXPECT_EQ(status(rig.last()), "\"IN_PROGRESS\"");
    for (int b = 2; b < 9; ++b) rig.answer(1, b, 10);
    EXPECT_EQ(rig.lastBlock(), 9);
    // Block 9 is the last of 10. A resend request at the current block moves on elsewhere, but
    // here it would lead to block 10, so the block stays.
    rig.answer(5, 9, 10);
    EXPECT_EQ(rig.lastBlock(), 9);
    EXPECT_EQ(rig.firmware().currentBlock, 9);
}

// For a legacy board an answer only records that the block arrived; the timer's expiry sends the
// next one. Either source of the revision is enough to turn this on.
TEST(FirmwareTransfer, LegacyBoardsGetPacedBlocksFromTheTimer) {
    struct Case {
        const char* what;
        bool sync;
    } cases[] = {{"legacy SYNC text", true}, {"legacy revision of the first port", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FirmwareRig rig;
        rig.image("JK01020100.bin", {"--length", std::to_string(40 + 128 * 4)});
        if (c.sync) {
            rig.sync("01.01.0005");
        } else {
            // The SYNC text alone would not be legacy here, so the pacing can only come from the
            // port's revision in the system document.
            rig.sync("01.02.0005");
            rig.document(
                "{\"system\":{\"ports\":[{\"id\":0,\"port\":{\"address\":\"1\",\"swRevision\":\"01.00.0003\"}}]}}");
        }
        rig.request("JK01020100.bin");
        EXPECT_EQ(rig.firmware().paced, 1);
        rig.answer(1, 0, 10);
        EXPECT_EQ(rig.blocks().size(), 1u);  // nothing at once
        // Called by hand in place of a real expiry, so the test takes no time and decides itself
        // when the pace moves on.
        JEKBUS::timer_fwm_callback(&rig.bridge());
        EXPECT_EQ(rig.lastBlock(), 1);
        // The timer is set to 2000 ms between paced blocks.
        EXPECT_EQ(rig.firmware().nextExpiry(), 2000u);
        for (int b = 1; b < 9; ++b) {
            rig.answer(1, b, 10);
            JEKBUS::timer_fwm_callback(&rig.bridge());
            EXPECT_EQ(rig.lastBlock(), b + 1);
        }
        // Block 9 of 10 is out, and the wait for its answer is 150000 ms instead of the pace of
        // 2000.
        EXPECT_EQ(rig.firmware().nextExpiry(), 150000u);  // the last two blocks wait long
        EXPECT_EQ(rig.blocks().size(), 10u);
    }
    // A board of today's firmware is not paced.
    FirmwareRig rig;
    // The counterpart: with no legacy revision known, the answer to block 0 brings block 1 at
    // once, without the timer.
    rig.image("JK01020100.bin", {"--length", std::to_string(40 + 128 * 4)});
    rig.sync("01.02.0005");
    rig.request("JK01020100.bin");
    rig.answer(1, 0, 10);
    EXPECT_EQ(rig.firmware().paced, 0);
    EXPECT_EQ(rig.lastBlock(), 1);
}

TEST(FirmwareTransfer, SilenceResendsUpToTheLimitOfEachStage) {
    // Expiries fired by hand: 6 resends while the limit is 5, 26 from the answer to block 2
    // on, 6 again from two blocks before the board's total.
    struct Case {
        const char* what;
        int acceptedUpTo;  // -1: none
        int resends;
    } cases[] = {{"before block 2", -1, 6}, {"from block 2", 2, 26}, {"the last two blocks", 8, 6}};
    // An accepted block b leaves block b + 1 waiting, so the cases wait on blocks 0, 3 and 9 of
    // 10. Each expiry up to the limit must send that same block again and keep the transfer alive.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FirmwareRig rig;
        rig.image("JK01020100.bin", {"--length", std::to_string(40 + 128 * 4)});
        rig.request("JK01020100.bin");
        for (int b = 0; b <= c.acceptedUpTo; ++b) rig.answer(1, b, 10);
        const size_t sent = rig.blocks().size();
        const int waiting = rig.lastBlock();
        for (int i = 0; i < c.resends; ++i) JEKBUS::timer_fwm_callback(&rig.bridge());
        EXPECT_EQ(rig.blocks().size(), sent + (size_t)c.resends);
        EXPECT_EQ(rig.lastBlock(), waiting);
        EXPECT_EQ(rig.firmware().getState(), firmware_::kTransferring);
        // One expiry past the limit: it sends nothing and fails the transfer, so a stage of 6
        // resends ends on the seventh expiry and one of 26 on the twenty-seventh.
        JEKBUS::timer_fwm_callback(&rig.bridge());
        EXPECT_EQ(rig.blocks().size(), sent + (size_t)c.resends);
        EXPECT_EQ(status(rig.last()), "\"FIRMWARE_UPDATE_FAILED\"");
        EXPECT_EQ(jsonAt(rig.last(), "/fwm/fwmdevupdate/deviceAddress"), "\"1\"");
        EXPECT_EQ(rig.firmware().getState(), firmware_::kIdle);
    }
}

TEST(FirmwareTransfer, TheTimerEndsASilentTransferAfterItsPeriods) {
    // 150 s and 2 s at a scale of 1000: 150 ms and 2 ms. A timer never fires early, so the
    // elapsed time has a floor: seven periods of the first stage, 27 of the second.
    bridgetest::TimeScale scale(1000);
    // A legacy board silent from the start: its paced expiries keep the first stage's period.
    struct Case {
        int acceptedUpTo;
        // One more than the resends of the stage, since the last expiry only ends the transfer.
        int expiries;
        long periodMs;
        bool legacy;
    } cases[] = {{-1, 7, 150, false}, {2, 27, 2, false}, {-1, 7, 150, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.acceptedUpTo) + (c.legacy ? " legacy" : ""));
        FirmwareRig rig;
        rig.image("JK01020100.bin", {"--length", std::to_string(40 + 128 * 4)});
        if (c.legacy) rig.sync("01.00.0001");
        // The request and each answer arm the timer afresh: the floor counts from before
        // the last of them (taken after it, the time that call took would be missing).
        auto start = std::chrono::steady_clock::now();
        rig.request("JK01020100.bin");
        for (int b = 0; b <= c.acceptedUpTo; ++b) {
            start = std::chrono::steady_clock::now();
            rig.answer(1, b, 10);
        }
        // The main loop's turns, with no answer from the board.
        ASSERT_TRUE(rig.runTimersUntil([&] { return rig.firmware().getState() == firmware_::kIdle; }, 20000));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // The floors are 7 * 150 = 1050 ms for the first stage and 27 * 2 = 54 ms for the second.
        // There is no upper bound on the time, which a busy machine could exceed.
        EXPECT_GE(elapsed, std::chrono::milliseconds(c.expiries * c.periodMs));
        EXPECT_EQ(status(rig.last()), "\"FIRMWARE_UPDATE_FAILED\"");
        int resent = 0;
        // Counts every sending of the waiting block, the first one included: 1 + 6 = 7 and 1 + 26
        // = 27. That equals the expiries, because the last of them sends nothing.
        for (const Block& b : rig.blocks()) resent += b.number == c.acceptedUpTo + 1;
        EXPECT_EQ(resent, c.expiries);
    }
}

}  // namespace
