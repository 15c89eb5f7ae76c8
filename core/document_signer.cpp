/*
 * Makes Ed25519 keys and signs documents with them through OpenSSL. A signer loads its private key
 * once at construction, and its signing methods then use that key. SignatureFileText puts release,
 * expiry and document into one run of bytes, has Sign sign them and returns the finished file
 * text. Failures throw through Fail, so the OpenSSL objects and the file descriptor sit in owners
 * that release them on the way out.
 */
#include "core/document_signer.h"

#include "core/base64.h"
#include "core/signature_file.h"
#include "core/signature_verifier.h"
#include "log/c_handle.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {
using BioPtr = CHandle<BIO, BIO_free>;

// Closes the descriptor when a Fail unwinds the stack; -1 means there is nothing left to close.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }
}  // namespace

DocumentSigner::DocumentSigner(const std::string& privateKeyPath) {
    BioPtr file(BIO_new_file(privateKeyPath.c_str(), "rb"));
    if (!file) Fail("Cannot read the private key file " + privateKeyPath);
    key.reset(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    if (!key) Fail(privateKeyPath + " is not a PEM private key");
    // A PEM file can hold other key types, such as RSA, which load without error above.
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) Fail(privateKeyPath + " is not an Ed25519 private key");
}

std::string DocumentSigner::GenerateKey(const std::string& privateKeyPath) {
    CHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1)
        Fail("Cannot make an Ed25519 key");
    EvpPkeyPtr key(made);

    BioPtr pem(BIO_new(BIO_s_mem()));
    // The null cipher writes the key without a passphrase, so access to it rests on the file mode.
    // Key and text are complete in memory before the file is created, so a failure up to here
    // leaves no file.
    if (!pem || PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        Fail("Cannot write the private key");
    char* text = nullptr;
    // text points into the buffer of pem and is not a copy, so pem must live until the write loop
    // ends.
    const long length = BIO_get_mem_data(pem.get(), &text);

    // A key that signs a publisher's documents must not be overwritten by
    // a slip of the command line, nor be readable by other users.
    FdCloser file{::open(privateKeyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (file.fd < 0) Fail("Cannot create " + privateKeyPath + ": " + std::strerror(errno));
    // write may take fewer bytes than asked, so the loop goes on from the offset reached. An
    // interrupted call is repeated; a result of 0 counts as failure, which avoids looping forever.
    for (long written = 0; written < length;) {
        const ssize_t n = ::write(file.fd, text + written, static_cast<size_t>(length - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("Cannot write " + privateKeyPath + ": " + std::strerror(errno));
        written += n;
    }
    if (::fsync(file.fd) != 0) Fail("Cannot write " + privateKeyPath + ": " + std::strerror(errno));
    const int fd = file.fd;
    // Taken from the guard before closing, so that a failed close is not followed by a second one
    // on a number that may already be reused.
    file.fd = -1;
    if (::close(fd) != 0) Fail("Cannot write " + privateKeyPath + ": " + std::strerror(errno));
    return PublicKeyOf(key.get());
}

std::string DocumentSigner::PublicKey() const { return PublicKeyOf(key.get()); }

std::string DocumentSigner::PublicKeyOf(EVP_PKEY* pkey) {
    unsigned char raw[SignatureVerifier::kPublicKeyBytes];
    size_t size = sizeof raw;
    // size goes in as the buffer's capacity and comes back as the length written.
    if (EVP_PKEY_get_raw_public_key(pkey, raw, &size) != 1 || size != sizeof raw)
        Fail("Cannot read the public key");
    return Base64::Encode(raw, size);
}

std::string DocumentSigner::Sign(const char* data, size_t size) const {
    EvpMdCtxPtr context(EVP_MD_CTX_new());
    unsigned char signature[SignatureVerifier::kSignatureBytes];
    size_t length = sizeof signature;
    // The digest argument must be null for Ed25519, which hashes internally and signs the whole
    // message in one call.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(data), size) != 1 ||
        length != sizeof signature)
        Fail("Cannot sign");
    return Base64::Encode(signature, length);
}

std::string DocumentSigner::SignatureFileText(const char* document, size_t size, uint64_t release,
                                              const std::string& expires) const {
    long long day = 0;
    // day is needed just for the validity test; the text of the date is what gets signed.
    if (!SignatureFile::DayNumber(expires, day)) Fail("The expiry \"" + expires + "\" is not a date YYYY-MM-DD");
    SignatureFile file;
    file.release = release;
    file.expires = expires;
    // Release and expiry must be set before this call, since the signature covers them; changing
    // either afterwards would invalidate it.
    const std::string bytes = file.SignedBytes(document, size);
    file.signature = Sign(bytes.data(), bytes.size());
    return file.Text();
}
