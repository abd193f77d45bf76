/*
 * Waits for news of a mounted USB stick and brings its firmware images to the firmware folder.
 * Initialising opens a message queue and starts a thread, which registers that queue with the
 * broker, subscribes to "/usb" and then handles one message at a time. For a mounted stick it
 * scans for a zip and digest of each of two types, copies them into a folder named after the
 * current time, and publishes where they lie. The scan leaves its finds in qo_fw_fileObj, which
 * the copy and the announcement read, so it must run first. LED and progress messages are
 * published along the way.
 */
#include "usbFw.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "qo_fw_files.h"
#include "qo_json_obj_all.h"
#include "qo_log_redact.h"
#include "qo_pushpull_api.h"
#include "qo_settings.h"

namespace {

constexpr char kQueueName[] = "/usbFwMgr";
constexpr char kStick[] = "/media/usbstorage";
constexpr int kAnnouncedSize = 150000000;
constexpr int kRegisterAttempts = 10;
constexpr long kRegisterWaitMs = 5000;
// Its text is not read: it just ends the blocking receive, after which the thread sees stop_.
constexpr char kWakeUp[] = "DESTRUCTOR CALLED";
// The index is the image type, which is also the slot in qo_fw_fileObj and the package number in
// the announcement.
const char* const kPrefixes[] = {"VUM_", "KRYOVANTEX_JEK_"};

int publishFwm(const QoFwm& fwm) {
    std::string text;
    fwm.toJson(text);
    return QoPushpullApi::publish_once(QO_CMP_ID_USB_FWMGR, text);
}

// A failed publish is only logged, so a lost progress message does not stop the copying.
void UpdateUsbDnldStatus(int percent) {
    QoFwmUsbDlInfo info;
    info.setPercentagedownload(percent);
    QoFwm fwm;
    fwm.setFwmUsbDlInfo(info);
    if (publishFwm(fwm) != 0)
        syslog(LOG_ERR, "FWMGR:: USBDL Status publish failed\n");
    else
        syslog(LOG_NOTICE, "FWMGR:: USBDL Status publish Succeeded...");
}

bool endsWith(const std::string& name, const std::string& end) {
    // The size test comes first because the subtraction would wrap for a name shorter than the
    // ending.
    return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
}

// Copies one regular file, never following a link; the copy is flushed to disk.
bool copyRegularFile(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    // Asks the open file rather than the name, so the answer holds for the very file that is
    // copied.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    // In the kernel first, as cp does; a pair of files that cannot be copied so (or a kernel
    // without it) falls back to reading and writing.
    bool ok = true;
    bool inKernel = true;
    off_t offset = 0;
    while (ok && inKernel) {
        // Each call copies at most 1 GiB and moves offset on; 0 marks the end of the input. With
        // offset given, the read position of in stays at the start, which the fallback below
        // relies on.
        const ssize_t sent = ::sendfile(out, in, &offset, size_t(1) << 30);
        if (sent > 0) continue;
        if (sent == 0) break;
        if (errno == EINTR) continue;
        // Falling back is allowed only while nothing has been copied, or the reading loop would
        // write the beginning a second time.
        if ((errno == EINVAL || errno == ENOSYS) && offset == 0)
            inKernel = false;
        else
            ok = false;
    }
    // The 1 MiB buffer is allocated just for the fallback.
    std::vector<char> buffer(inKernel ? 0 : 1 << 20);
    while (ok && !inKernel) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0) {
            // An interrupted read leaves ok true and is tried again; any other error ends the
            // loop.
            ok = errno == EINTR;
            continue;
        }
        // write may take fewer bytes than offered, so the rest is offered again. A result of 0
        // counts as failure, which keeps the loop from spinning.
        for (ssize_t done = 0; done < got && ok;) {
            const ssize_t put = ::write(out, buffer.data() + done, size_t(got - done));
            if (put < 0 && errno == EINTR) continue;
            ok = put > 0;
            done += put > 0 ? put : 0;
        }
    }
    // The system call stands before "&& ok" here and in the close below, so both run even after a
    // failed copy; otherwise the descriptor would leak. Late write errors reported by either also
    // fail the copy.
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    return ok;
}

}  // namespace

// Publishes a document that holds nothing but the LED state. Failure is logged, not returned.
void SwitchlashingLed(bool on) {
    QoFwmUI ui;
    ui.setFlashLED(on);
    QoFwm fwm;
    fwm.setFwmUI(ui);
    if (publishFwm(fwm) != 0)
        syslog(LOG_ERR, "FWMGR-CORE:: FlashLED publish failed\n");
    else
        syslog(LOG_NOTICE, "FWMGR-CORE:: FlashLED publish Succeeded...");
}

usbFw::usbFw() { syslog(LOG_NOTICE, "***USB FIRMWARE-MANAGER STARTS***"); }

// The order matters: stop_ is set before the wake-up message, so the woken thread sees it, and the
// queue is closed after the join because the thread still receives from it. If the thread was
// never started, only the queue is closed.
usbFw::~usbFw() {
    if (thread_.joinable()) {
        stop_ = true;
        mq_send(usbFwmgr_mq_handle, kWakeUp, sizeof kWakeUp, 0);
        thread_.join();
    }
    if (usbFwmgr_mq_handle != (mqd_t)-1) mq_close(usbFwmgr_mq_handle);
    syslog(LOG_NOTICE, "****USB FIRMWARE-MANAGER EXITS****");
}

// Returns 0 once the queue is open and the thread runs, otherwise -1. The real queue name is
// kQueueName plus the given suffix, while the log lines show just the first part.
int usbFw::usbFw_init(const std::string& sub_queue_name) {
    subQueue_ = sub_queue_name;
    const std::string name = kQueueName + sub_queue_name;
    syslog(LOG_INFO, "USB Firmware Manager MessageQueue: open the queue %s", kQueueName);
    struct mq_attr attributes {};
    attributes.mq_maxmsg = qo::settings().mqMaxMsg;
    attributes.mq_msgsize = qo::settings().mqMsgSize;
    usbFwmgr_mq_handle = QoPushpullApi::message_queue_create_and_error_handling(name, O_RDWR | O_CREAT, 0660, &attributes);
    syslog(LOG_NOTICE, "USB Firmware Manager : MQ: %x", unsigned(usbFwmgr_mq_handle));
    if (usbFwmgr_mq_handle == (mqd_t)-1) {
        // Without its queue the thread could only fail every receive: it is not started.
        syslog(LOG_ERR, "USB Firmware Manager MQ: %s Message queue failed to open", kQueueName);
        return -1;
    }
    syslog(LOG_DEBUG, "USB Firmware Manager MQ: %s Message queue successfully opened", kQueueName);
    syslog(LOG_DEBUG, "Thread Creation: for USB firmware manager ");
    // std::thread reports failure by an exception, which is turned into -1 here. The queue stays
    // open then, and the destructor closes it.
    try {
        thread_ = std::thread(&usbFw::qo_usb_fw_thread_exec, this);
        syslog(LOG_DEBUG, "Created a new thread with handle %lu", static_cast<unsigned long>(thread_.native_handle()));
    } catch (const std::system_error&) {
        syslog(LOG_ERR, "New thread creation failed");
        return -1;
    }
    syslog(LOG_NOTICE, "USB Firmware Manager initialized");
    return 0;
}

void usbFw::qo_usb_fw_thread_exec() {
    pthread_setname_np(pthread_self(), "usbFw");
    // Kept for the thread's life: a broker that starts anew is told the registration again.
    QoPushpullApi client;
    {
        client.init("");
        bool registered = false;
        // Each failed attempt is followed by a wait, so ten attempts take about 50 seconds before
        // scaling. stop_ is looked at between attempts only, so the destructor may have to sit out
        // a running wait.
        for (int attempt = 0; attempt < kRegisterAttempts && !stop_; ++attempt) {
            // This must be the same full name that usbFw_init opened.
            if (client.comp_register(QO_CMP_ID_USB_FWMGR, kQueueName + subQueue_, nullptr) == 0) {
                registered = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(kRegisterWaitMs)));
        }
        // Returning here or from the two checks below ends the thread for good. It stays joinable,
        // so the destructor still joins it.
        if (!registered) {
            syslog(LOG_ERR, "USB FWMgr: Register failed");
            return;
        }
        syslog(LOG_NOTICE, "USB FWMgr: Register success");
        if (client.subscribe(QO_CMP_ID_USB_FWMGR, "/usb") != 0) {
            syslog(LOG_ERR, "USB FWMgr: Subscribe failed");
            return;
        }
        syslog(LOG_NOTICE, "USB FWMgr: Subscribe success");
        if (client.get(QO_CMP_ID_USB_FWMGR, "/usb") != 0) {
            syslog(LOG_ERR, "USB FWMgr: GET failed");
            return;
        }
        syslog(LOG_DEBUG, "USB FWMgr: GET success");
        // The callback holds client by reference, which is why client is declared at the top of
        // the function and not inside this block.
        client.on_broker_restart([&client] { client.get(QO_CMP_ID_USB_FWMGR, "/usb"); });
    }
    SwitchlashingLed(false);
    struct mq_attr attributes {};
    // mq_receive fails if the buffer is smaller than the queue's message size. A queue that
    // existed before keeps its own attributes whatever usbFw_init asked for, so the size is read
    // from the queue itself.
    mq_getattr(usbFwmgr_mq_handle, &attributes);
    // The extra byte is for the terminating NUL; the receive is told one byte less, so received is
    // always a valid index.
    std::vector<char> buffer(size_t(attributes.mq_msgsize) + 1);
    while (!stop_) {
        syslog(LOG_DEBUG, "USB FW: waiting for message...");
        const ssize_t received = mq_receive(usbFwmgr_mq_handle, buffer.data(), buffer.size() - 1, nullptr);
        // Checked before the result is looked at, so the wake-up text does not reach handle.
        if (stop_) break;
        if (received <= 0) {
            syslog(LOG_ERR, "USB FW: Queue receive failed in recv retval= %d,                      ERR_CODE = %d",
                   int(received), 12287);
            // The pause keeps a lasting error from turning into a busy loop. An interrupted
            // receive is repeated at once.
            if (received < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        buffer[size_t(received)] = '\0';
        handle(std::string(buffer.data()));
    }
}

// Takes one message through the whole sequence: parse, scan, copy, announce. It runs on the
// manager's thread, so further messages wait in the queue during a long copy.
void usbFw::handle(const std::string& text) {
    syslog(LOG_NOTICE, "USB FW Mgr: mq_receive: retval: %d , msg: %s", int(text.size() + 1),
           qo_redact::forLog(LOG_NOTICE, text).c_str());
    QoJsonObjFactory factory;
    const std::shared_ptr<qoJsonObj> object = factory.makeObj(text);
    if (!object) {
        syslog(LOG_ERR, "USB FW Mgr: objPtr is NULL ");
        return;
    }
    // The cast gives null for a document of any other type.
    const auto* usb = dynamic_cast<const QoUsb*>(object.get());
    bool mounted = false;
    if (!usb || !usb->getMounted(&mounted)) return;  // no usb document: nothing to do here
    syslog(LOG_NOTICE, "USB FW Mgr: getMounted returned %d ", int(mounted));
    if (!mounted) {
        syslog(LOG_NOTICE, "USB FW Mgr: UNMOUNTED JSON, Nothing to do ");
        return;
    }
    syslog(LOG_NOTICE, "USB FW Mgr: scanning USB for FW images ");
    const std::string stick = qo::path(kStick);
    // Each scan clears just its own slot but fills the slot of whatever type it meets, so both
    // must run to be rid of finds from an earlier stick. -1 means that the folder could not be
    // listed; a stick without images gives 0, so foundStatus is tested further down.
    const int r0 = qo_usb_getFileName(stick, 0);
    const int r1 = qo_usb_getFileName(stick, 1);
    // The same text names the target folder and goes into the announced path, so it is taken once
    // and passed on.
    const std::string t = std::to_string(static_cast<long long>(std::time(nullptr)));
    if (r0 == -1 && r1 == -1) {
        syslog(LOG_NOTICE, "USB FW Mgr: FW images NOT FOUND");
        return;
    }
    syslog(LOG_NOTICE, "USB FW Mgr: FW images FOUND");
    const std::string target = qo::path(std::string(QO_FW_DIR) + "/" + t);
    syslog(LOG_DEBUG, "USB FW Mgr Path: %s", target.c_str());
    qo_imx_createDir(qo::path(QO_FW_DIR));
    qo_imx_createDir(target);
    UpdateUsbDnldStatus(10);
    static const char kFound[] = "USB FW Mgr: qo_fw_fileObj[%d].foundStatus = %d\n";
    // Type 0 is copied first. If it is the only find, it is announced here at once; otherwise the
    // announcement waits until type 1 is copied too, so one message covers both.
    if (qo_fw_fileObj[0].foundStatus) {
        UpdateUsbDnldStatus(30);
        if (qo_usb_fw_copyImage(qo_fw_fileObj[0].usb_fw_zipFileName, qo_fw_fileObj[0].usb_fw_hashFileName, target) != 0) {
            qo_removeDir(target);
            syslog(LOG_NOTICE, "USB FW Mgr: qo_usb_fw_copyImage FAILED");
            return;
        }
        UpdateUsbDnldStatus(50);
        if (!qo_fw_fileObj[1].foundStatus) {
            syslog(LOG_NOTICE, kFound, 1, 0);
            UpdateUsbDnldStatus(100);
            qo_usb_send_msg_to_fwmgr(t);
            return;
        }
    } else {
        syslog(LOG_NOTICE, kFound, 0, 0);
        // The stick could be listed but held no matching pair: progress goes to 100 and nothing is
        // announced.
        if (!qo_fw_fileObj[1].foundStatus) {
            syslog(LOG_NOTICE, kFound, 1, 0);
            UpdateUsbDnldStatus(100);
            return;
        }
    }
    // Reached whenever type 1 was found, with or without type 0. A failure removes the whole
    // folder, including a type 0 image already copied, and nothing is announced.
    if (qo_usb_fw_copyImage(qo_fw_fileObj[1].usb_fw_zipFileName, qo_fw_fileObj[1].usb_fw_hashFileName, target) != 0) {
        qo_removeDir(target);
        syslog(LOG_NOTICE, "USB FW Mgr: qo_usb_fw_copyImage FAILED");
        return;
    }
    UpdateUsbDnldStatus(100);
    qo_usb_send_msg_to_fwmgr(t);
}

int usbFw::qo_usb_getFileName(const std::string& folder, int type) {
    if (type < 0 || type > 1) return -1;
    qo_fw_fileObj[type].foundStatus = false;
    syslog(LOG_NOTICE, "file type %d \n", int(DT_REG));
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        syslog(LOG_NOTICE, "USB FW Mgr: cannot list %s: %s", folder.c_str(), strerror(errno));
        return -1;
    }
    std::vector<std::string> zips, digests;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        bool regular = entry->d_type == DT_REG;
        // Some file systems do not report the type, so it is looked up. lstat does not follow
        // links, so a link does not count as a regular file here either.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            regular = ::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
        }
        if (!regular) continue;
        syslog(LOG_NOTICE, "file %s FileName %s\n", name.c_str(), name.c_str());
        if (endsWith(name, ".zip"))
            zips.push_back(name);
        else if (endsWith(name, ".hash"))
            digests.push_back(name);
    }
    ::closedir(dir);
    // readdir gives no fixed order. Sorting makes the choice among several images repeatable, and
    // the binary search below needs the digests sorted.
    std::sort(zips.begin(), zips.end());
    std::sort(digests.begin(), digests.end());
    if (!zips.empty() && !digests.empty()) {
        for (size_t i = 0; i < zips.size(); ++i) {
            const std::string& zip = zips[i];
            syslog(LOG_NOTICE, " performing qo_usb_checkFwFile for fileNamePtr[%d] = %s...\n", int(i), zip.c_str());
            const size_t end = zip.find(".zip");
            const int t = qo_usb_checkFwFile(zip, end);
            if (t < 0) {
                syslog(LOG_NOTICE, " file %s is in diff name\n", zip.c_str());
                continue;
            }
            // A zip goes with the digest of its own stem only.
            const std::string digest = zip.substr(0, zip.size() - 4) + ".hash";
            // VUM_01_02_003.zip is taken only if VUM_01_02_003.hash lies beside it; a digest of
            // another version does not count.
            if (!std::binary_search(digests.begin(), digests.end(), digest)) {
                syslog(LOG_NOTICE, "qo_usb_getFileName return NOT found \n");
                continue;
            }
            syslog(LOG_NOTICE, " file %s found\n", digest.c_str());
            // A later match overwrites an earlier one, so the last name in sort order wins: of
            // VUM_01_02_003 and VUM_01_02_004 the slot keeps the second.
            qo_fw_fileObj[t] = {true, zip, digest};
        }
    }
    syslog(LOG_NOTICE, " freeing allocated memory \n");
    return 0;
}

// Returns the image type, or -1 if the name fits neither prefix or has a wrong character in its
// version part. end is the position of ".zip", where the test stops.
int usbFw::qo_usb_checkFwFile(const std::string& name, size_t end) {
    for (int t = 0; t < 2; ++t) {
        const std::string prefix = kPrefixes[t];
        if (name.compare(0, prefix.size(), prefix) != 0) {
            syslog(LOG_NOTICE, "file %s prefix not matching \n", name.c_str());
            continue;
        }
        for (size_t at = prefix.size(); at < end && at < name.size(); ++at) {
            const size_t offset = at - prefix.size();
            const char c = name[at];
            // Offsets count from the end of the prefix. In VUM_01_02_003.zip the version runs from
            // 4 to 12, and its underscores at 6 and 9 have offsets 2 and 5, the only places where
            // one is allowed.
            if (std::isdigit(static_cast<unsigned char>(c)) || (c == '_' && (offset == 2 || offset == 5))) continue;
            syslog(LOG_NOTICE, "file %s not matching for version at %d\n", name.c_str(), int(at));
            // No need to try the other prefix: the two begin differently, so a name cannot match
            // both.
            return -1;
        }
        return t;
    }
    return -1;
}

// Copies the zip first and its digest only if that worked. Returns 0 when both are in target. On
// failure the LED is switched off again; after success it is left flashing.
int usbFw::qo_usb_fw_copyImage(const std::string& zip, const std::string& digest, const std::string& target) {
    SwitchlashingLed(true);
    const std::string stick = qo::path(kStick);
    syslog(LOG_NOTICE, "qo_usb_fw_copyImage call with %s ", zip.c_str());
    bool ok = copyRegularFile(stick + "/" + zip, target + "/" + zip);
    syslog(LOG_NOTICE, "qo_usb_fw_copyImage system status %d\n ", ok ? 0 : 1);
    if (ok) {
        syslog(LOG_NOTICE, "qo_usb_fw_copyImage call with %s ", digest.c_str());
        ok = copyRegularFile(stick + "/" + digest, target + "/" + digest);
        syslog(LOG_NOTICE, "qo_usb_fw_copyImage system status %d\n ", ok ? 0 : 1);
    }
    if (ok) return 0;
    SwitchlashingLed(false);
    return -1;
}

// Publishes one document listing each found image by its type number. The result goes back to the
// caller, and the copied files stay in place even if publishing fails.
int usbFw::qo_usb_send_msg_to_fwmgr(const std::string& folderTime) {
    QoFwmusbupdate update;
    QoFwmimageSource source;
    source.setSource(QoFwmimageSource::kSourceUSB);
    update.setSource(source);
    for (int t = 0; t < 2; ++t) {
        if (!qo_fw_fileObj[t].foundStatus) continue;
        update.addPackagedetails(t);
        // The announced size is a fixed number, not measured from the copied file.
        update.setPackagedetailsSize(kAnnouncedSize, t);
        // The path is built from fixed text, so folderTime must be the name of the folder the
        // images were copied to: "1234" gives /vum/fw/1234/VUM_01_02_003.zip. The digest is not
        // mentioned; it lies beside the zip under the same stem.
        update.setPackagedetailsPath("/vum/fw/" + folderTime + "/" + qo_fw_fileObj[t].usb_fw_zipFileName, t);
    }
    QoFwm fwm;
    fwm.setFwmusbupdate(update);
    const int result = publishFwm(fwm);
    if (result != 0)
        syslog(LOG_ERR, "USB FW :QoFwmusbupdate Data Failed\n");
    else
        syslog(LOG_NOTICE, "USB FW :****QoFwmusbupdate posted****");
    return result;
}
