/*
 * Turns an enciphered image into the plain archive next to it. decrypt_firmware checks the suffix
 * and opens both files, decipher streams the data through an OpenSSL context in chunks, and
 * writeAll puts each piece on disk. The result first lives under a temporary name and takes its
 * final name only once it is complete and synced, so a failed run leaves an older output as it
 * was. The context and the descriptors are freed by their owners on every return path.
 */
#include "qo_imx_decrypt.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "qo_settings.h"

namespace {

constexpr size_t kChunk = 1 << 20;

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { int fd = fd_; fd_ = -1; return fd; }
private:
    int fd_;
};

bool writeAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Reads the whole input through the cipher into out; false on any failure.
bool decipher(int in, int out) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        syslog(LOG_ERR, "#ENC#: decrypt    error:Create and initialise the context\n ");
        return false;
    }
    const auto& s = qo::settings();
    // The cipher takes 32 key bytes and 16 vector bytes through bare pointers, so both settings
    // must hold at least that many.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(s.fwAesKey.data()),
                           reinterpret_cast<const unsigned char*>(s.fwAesIv.data())) != 1) {
        syslog(LOG_ERR, "#ENC#: decrypt    error:Initialise the decryption operationt\n ");
        return false;
    }
    // OpenSSL holds back bytes between calls and may hand out up to one block more than it was
    // just given, hence the extra room in plain.
    std::vector<unsigned char> cipher(kChunk), plain(kChunk + EVP_MAX_BLOCK_LENGTH);
    int produced = 0;
    while (true) {
        const ssize_t n = ::read(in, cipher.data(), cipher.size());
        if (n < 0) {
            syslog(LOG_ERR, "#ENC#: decrypt    error:read failed\n ");
            return false;
        }
        if (n == 0) break;
        if (EVP_DecryptUpdate(ctx.get(), plain.data(), &produced, cipher.data(), int(n)) != 1) {
            syslog(LOG_ERR, "#ENC#: decrypt    error:Provide the message to be decrypted\n ");
            return false;
        }
        if (!writeAll(out, plain.data(), size_t(produced))) {
            syslog(LOG_ERR, "#ENC#: decrypt    error:write failed\n ");
            return false;
        }
    }
    // The last block is held back until here because its padding must be checked and removed; a
    // truncated input or a wrong key normally shows up as a failure of this call.
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data(), &produced) != 1) {
        syslog(LOG_ERR, "#ENC#: decrypt    error:Finalise the decryption\n ");
        return false;
    }
    return writeAll(out, plain.data(), size_t(produced));
}

}  // namespace

// The length doubles as a true value: "a.lpk" gives 5, "a.tar" gives 0.
size_t is_firmware_encrypted(const std::string& name) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".lpk") != 0) return 0;
    return name.size();
}

int decrypt_firmware(const std::string& name, std::string& output) {
    syslog(LOG_NOTICE, "#ENC#: firmware decrypt_firmware %s....\n ", name.c_str());
    if (!is_firmware_encrypted(name)) return -1;
    output = name.substr(0, name.size() - 4);
    Fd in(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0) {
        syslog(LOG_NOTICE, "#ENC#: file2mem   error :::firmware file not found\n ");
        return -1;
    }
    syslog(LOG_NOTICE, "#ENC#: decrypt   entered : %d\n ", int(st.st_size));
    std::string temp = output + ".XXXXXX";
    // mkstemp replaces the X's in temp itself, so temp then holds the real name that rename and
    // unlink need.
    Fd out(::mkstemp(&temp[0]));
    if (out.get() < 0) {
        syslog(LOG_NOTICE, "#ENC#: file2mem   error :::not able to create file:\n ");
        return -1;
    }
    ::fchmod(out.get(), 0740);
    // The sync comes before the rename, so that after a crash the final name does not stand for
    // unwritten data. release gives up the descriptor, so close runs once and its error still
    // counts.
    const bool ok = decipher(in.get(), out.get()) && ::fsync(out.get()) == 0 && ::close(out.release()) == 0 &&
                    ::rename(temp.c_str(), output.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        syslog(LOG_ERR, "#ENC#: firmware decrypt_firmware failed %s\n ", name.c_str());
        return -1;
    }
    syslog(LOG_NOTICE, "#ENC#: write2file   success : %s\n ", output.c_str());
    syslog(LOG_NOTICE, "#ENC#: firmware decrypt_firmware = %s\n ", output.c_str());
    return 0;
}
