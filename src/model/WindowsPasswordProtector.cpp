/*
 * Seals and opens byte arrays through the Windows data protection API. Both methods pass the same
 * entropy, forbid prompts, and write to the caller's output only on success.
 */
#include "model/WindowsPasswordProtector.h"

#ifdef Q_OS_WIN

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

namespace {
// Ties the sealed data to this program, so that other programs of the same user that open
// data-protection blobs without entropy cannot read it by accident.
const char entropyText[] = "Quorvane stored password";

DATA_BLOB blobOf(const QByteArray &bytes)
{
    DATA_BLOB blob;
    blob.cbData = DWORD(bytes.size());
    // The blob borrows the memory, so bytes must outlive it. The cast is needed because DATA_BLOB
    // has no const pointer; the API only reads its input.
    blob.pbData = reinterpret_cast<BYTE *>(const_cast<char *>(bytes.constData()));
    return blob;
}

DATA_BLOB entropy()
{
    DATA_BLOB blob;
    // Leaves out the terminating null. Data sealed with one entropy cannot be opened with another,
    // so changing the text makes stored passwords unreadable.
    blob.cbData = DWORD(sizeof entropyText - 1);
    blob.pbData = reinterpret_cast<BYTE *>(const_cast<char *>(entropyText));
    return blob;
}

// Copies the buffer the API allocated, then wipes and frees it; blob must not be used afterwards.
QByteArray takeBlob(DATA_BLOB &blob)
{
    const QByteArray bytes(reinterpret_cast<const char *>(blob.pbData), int(blob.cbData));
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    return bytes;
}
} // namespace

bool WindowsPasswordProtector::protect(const QByteArray &plain, QByteArray *sealed)
{
    DATA_BLOB in = blobOf(plain);
    DATA_BLOB extra = entropy();
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Quorvane", &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out))
        return false;
    *sealed = takeBlob(out);
    return true;
}

bool WindowsPasswordProtector::unprotect(const QByteArray &sealed, QByteArray *plain)
{
    DATA_BLOB in = blobOf(sealed);
    DATA_BLOB extra = entropy();
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
        return false;
    *plain = takeBlob(out);
    return true;
}

#endif
