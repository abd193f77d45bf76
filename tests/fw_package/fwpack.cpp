// Makes Ed25519 key pairs and firmware packages for tests and trials, good or broken on
// purpose:
//   fwpack --keygen BASE        BASE (secret key, hex) and BASE.pub (public key, 64 hex digits)
//   fwpack --key BASE --type vum|jek --version MM_mm_BBBB --out DIR [options]
// makes DIR/<PREFIX><version>.zip holding <stem>/key.txt, the binaries and their signed
// digests, and DIR/<stem>.hash. Options (repeatable where it makes sense):
//   --bin NAME | --sec NAME     a generated binary named on a "BIN = " or "SEC = " line
//   --bin-file NAME=PATH        a binary taken from a file; a NAME ending in ".lpk" is enciphered
//   --dep TEXT | --no-dep       the "DEP = " line (default "NONE")
//   --line TEXT                 one more line of key.txt, as given
//   --size BYTES                size of generated binaries (default 4096)
//   --sign-key BASE             sign with another secret key
//   --tamper                    change the first binary after signing
//   --short-sign                cut the first binary's ".sign.hash" to 100 bytes
//   --upper-hash                the zip digest in upper case
//   --no-key | --empty-key      no key.txt, or an empty one
//   --missing-bin               leave the first binary out of the zip
//   --link                      add a symbolic link entry to the zip
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "qo_fw_files.h"
#include "qo_fw_version.h"
#include "qo_runner.h"
#include "qo_settings.h"

namespace fs = std::filesystem;

namespace {

// One binary of the package. Its position matters: the first in the list is the one that --tamper,
// --short-sign and --missing-bin act on.
struct Binary {
    std::string name;
    bool secondary = false;  // a "SEC = " line
    std::string source;      // file to take it from; generated when empty
};

// Filled by main and read by pack. key and signKey are paths of secret key files, not key text,
// and the flags combine freely because pack applies each at its own step.
struct Options {
    std::string keygen, key, signKey, type = "vum", version, out, dep = "NONE";
    bool noDep = false, tamper = false, shortSign = false, upperHash = false, noKey = false, emptyKey = false,
         missingBin = false, link = false;
    long size = 4096;
    std::vector<Binary> binaries;
    std::vector<std::string> lines;
};

int usage() {
    std::cerr << "usage: fwpack --keygen BASE\n"
                 "       fwpack --key BASE --type vum|jek --version MM_mm_BBBB --out DIR [options]\n";
    return 2;
}

// sodium_bin2hex also writes a terminating NUL, so 32 bytes need 65 characters; pop_back drops the
// NUL and leaves 64 digits.
std::string toHex(const unsigned char* data, size_t size) {
    std::string text(size * 2 + 1, '\0');
    sodium_bin2hex(&text[0], text.size(), data, size);
    text.pop_back();
    return text;
}

// Succeeds only when the text is hex throughout and gives exactly size bytes. The length test
// catches short input: empty text decodes without error but to 0 bytes.
bool fromHex(const std::string& text, unsigned char* out, size_t size) {
    size_t length = 0;
    return sodium_hex2bin(out, size, text.c_str(), text.size(), nullptr, &length, nullptr) == 0 && length == size;
}

// Returns the first line without its newline. A file that can't be opened gives "", which fromHex
// then refuses.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

bool writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing before the result is taken lets an error in the final flush show in the stream
    // state.
    out.close();
    ::chmod(path.c_str(), mode);
    return bool(out);
}

int keygen(const std::string& base) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    const bool ok = writeFile(base, toHex(sk, sizeof sk) + "\n", 0600) && writeFile(base + ".pub", toHex(pk, sizeof pk) + "\n");
    // Wiped before ok is tested, so the array is cleared on both returns.
    sodium_memzero(sk, sizeof sk);
    if (!ok) {
        std::cerr << "fwpack: cannot write " << base << "\n";
        return 1;
    }
    return 0;
}

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// AES-256-CBC of a whole file with the controller's key and vector, streamed.
bool encipher(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    const auto& s = qo::settings();
    if (!in || !out || !ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(s.fwAesKey.data()),
                           reinterpret_cast<const unsigned char*>(s.fwAesIv.data())) != 1)
        return false;
    // CBC can hand back up to one 16-byte block more than it was given, hence the spare room in
    // cipher.
    std::vector<unsigned char> plain(1 << 20), cipher((1 << 20) + 32);
    int n = 0;
    // The last, short read sets the fail state but still delivers bytes, so gcount decides. A 1.5
    // MiB file gives 1048576 bytes, then 524288, then 0, which ends the loop.
    while (in.read(reinterpret_cast<char*>(plain.data()), std::streamsize(plain.size())) || in.gcount() > 0) {
        if (EVP_EncryptUpdate(ctx.get(), cipher.data(), &n, plain.data(), int(in.gcount())) != 1) return false;
        out.write(reinterpret_cast<const char*>(cipher.data()), n);
    }
    // Writes the padding block, which is added even to whole blocks: 4096 bytes of input become
    // 4112.
    if (EVP_EncryptFinal_ex(ctx.get(), cipher.data(), &n) != 1) return false;
    out.write(reinterpret_cast<const char*>(cipher.data()), n);
    return bool(out);
}

// Only a binary with a source file is enciphered; a generated one is random bytes whatever its
// name.
bool makeBinary(const Binary& b, const std::string& path, long size) {
    if (!b.source.empty()) {
        if (b.name.size() > 4 && b.name.compare(b.name.size() - 4, 4, ".lpk") == 0) return encipher(b.source, path);
        std::error_code ec;
        fs::copy_file(b.source, path, fs::copy_options::overwrite_existing, ec);
        return !ec;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 16);
    randombytes_buf(block.data(), block.size());
    // One random 64 KiB block is written repeatedly and cut at the end: 100000 bytes are 65536 and
    // then 34464. A size of zero or less leaves an empty file.
    for (long left = size; left > 0; left -= long(block.size()))
        out.write(block.data(), std::streamsize(std::min<long>(left, long(block.size()))));
    return bool(out);
}

int pack(Options& o) {
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    const std::string signWith = o.signKey.empty() ? o.key : o.signKey;
    if (!fromHex(readText(signWith), sk, sizeof sk)) {
        std::cerr << "fwpack: no secret key in " << signWith << "\n";
        return 1;
    }
    const int type = o.type == "vum" ? kFwDeviceVum : o.type == "jek" ? kFwDeviceJek : -1;
    if (type < 0 || o.version.empty() || o.out.empty()) return usage();
    if (o.binaries.empty()) o.binaries.push_back({"image.bin", false, ""});

    const std::string stem = std::string(qo_fw_prefix(type)) + o.version;
    const fs::path out = fs::absolute(o.out);
    // The process number keeps two runs with the same output folder from sharing a staging folder.
    const fs::path stage = out / (".fwpack-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(stage / stem, ec);
    if (ec) {
        std::cerr << "fwpack: cannot make " << (stage / stem).string() << "\n";
        return 1;
    }
    const fs::path folder = stage / stem;
    std::string keyText;
    if (!o.noDep) keyText += "DEP = \"" + o.dep + "\"\n";
    for (size_t i = 0; i < o.binaries.size(); ++i) {
        const Binary& b = o.binaries[i];
        keyText += std::string(b.secondary ? "SEC = " : "BIN = ") + "\"" + b.name + "\"\n";
        const std::string path = (folder / b.name).string();
        if (!makeBinary(b, path, o.size)) {
            std::cerr << "fwpack: cannot make binary " << b.name << "\n";
            return 1;
        }
        // Taken from the file as it will be packed, so for an enciphered ".lpk" the digest covers
        // the ciphertext.
        const std::string digest = qo_fw_sha256_file(path);
        unsigned char signedHash[crypto_sign_BYTES + 64];
        unsigned long long signedLength = 0;
        // Signs the digest as its 64 hex characters, not as 32 raw bytes. The output is the
        // 64-byte signature followed by that text, 128 bytes in all.
        crypto_sign(signedHash, &signedLength, reinterpret_cast<const unsigned char*>(digest.data()), 64, sk);
        std::string sign(reinterpret_cast<const char*>(signedHash), size_t(signedLength));
        // 100 bytes keep the whole signature but only 36 of the 64 digest characters.
        if (i == 0 && o.shortSign) sign.resize(100);
        writeFile(path + ".sign.hash", sign);
        if (i == 0 && o.tamper) {
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            char c = 0;
            f.read(&c, 1);
            // XOR with a nonzero mask always alters the byte, for example 0x00 to 0x5a, so the
            // file no longer matches the digest signed above.
            c = char(c ^ 0x5a);
            f.seekp(0);
            f.write(&c, 1);
        }
        // The line in key.txt and the ".sign.hash" file stay, so the package names a binary it
        // doesn't hold.
        if (i == 0 && o.missingBin) fs::remove(path, ec);
    }
    sodium_memzero(sk, sizeof sk);
    for (const auto& line : o.lines) keyText += line + "\n";
    // Comes after the extra lines, so --empty-key discards them and the "DEP = " line too;
    // --no-key outranks both.
    if (o.emptyKey) keyText.clear();
    if (!o.noKey) writeFile((folder / "key.txt").string(), keyText);
    if (o.link) fs::create_symlink("/etc/passwd", folder / "passwd.link", ec);

    const std::string zip = (out / (stem + ".zip")).string();
    // zip updates an archive that already exists, so entries of an earlier package would remain in
    // it.
    fs::remove(zip, ec);
    const std::string here = fs::current_path().string();
    // Running from the staging folder makes the entry names start with the stem; the zip's own
    // path is absolute and still holds.
    if (::chdir(stage.c_str()) != 0) return 1;
    std::vector<std::string> argv{"zip", "-q", "-r"};
    // Stores the link itself; without -y zip would follow it and pack the target's content.
    if (o.link) argv.push_back("-y");
    argv.push_back(zip);
    argv.push_back(stem);
    const qo::RunResult r = qo::run(argv);
    // Leaves the staging folder before it is deleted, and makes a relative path valid again.
    if (::chdir(here.c_str()) != 0) return 1;
    fs::remove_all(stage, ec);
    if (r.status != 0) {
        std::cerr << "fwpack: zip failed (" << r.status << "): " << r.output;
        return 1;
    }
    std::string digest = qo_fw_sha256_file(zip);
    if (o.upperHash)
        for (char& c : digest) c = char(std::toupper(static_cast<unsigned char>(c)));
    writeFile((out / (stem + ".hash")).string(), digest + "\n");
    // The only standard output of a successful pack; PackageRig::pack reads the zip's path from
    // it.
    std::cout << zip << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A result of 1 means already initialised, so only negative values are failures.
    if (sodium_init() < 0) return 1;
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it. With none left it returns false, so no
        // branch below matches and the loop ends in usage().
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--keygen" && value(o.keygen)) continue;
        if (a == "--key" && value(o.key)) continue;
        if (a == "--sign-key" && value(o.signKey)) continue;
        if (a == "--type" && value(o.type)) continue;
        if (a == "--version" && value(o.version)) continue;
        if (a == "--out" && value(o.out)) continue;
        if (a == "--dep" && value(o.dep)) continue;
        if (a == "--line" && value(v)) { o.lines.push_back(v); continue; }
        if (a == "--size" && value(v)) { o.size = std::atol(v.c_str()); continue; }
        if ((a == "--bin" || a == "--sec") && value(v)) { o.binaries.push_back({v, a == "--sec", ""}); continue; }
        // Splits at the first '=', so "a.lpk=/tmp/x=y" gives the name a.lpk and the source
        // /tmp/x=y. Text without '=' falls through to usage().
        if (a == "--bin-file" && value(v) && v.find('=') != std::string::npos) {
            o.binaries.push_back({v.substr(0, v.find('=')), false, v.substr(v.find('=') + 1)});
            continue;
        }
        if (a == "--no-dep") { o.noDep = true; continue; }
        if (a == "--tamper") { o.tamper = true; continue; }
        if (a == "--short-sign") { o.shortSign = true; continue; }
        if (a == "--upper-hash") { o.upperHash = true; continue; }
        if (a == "--no-key") { o.noKey = true; continue; }
        if (a == "--empty-key") { o.emptyKey = true; continue; }
        if (a == "--missing-bin") { o.missingBin = true; continue; }
        if (a == "--link") { o.link = true; continue; }
        return usage();
    }
    // Key generation wins over packing options given in the same call.
    if (!o.keygen.empty()) return keygen(o.keygen);
    if (o.key.empty()) return usage();
    return pack(o);
}
