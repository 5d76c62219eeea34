#pragma once

// The checksums of a whole file a server may give, strongest first. A resumed download is put
// together from two transfers; the server's checksum of its file is what shows that the two
// pieces belong to one version of it.
enum class ChecksumAlgorithm
{
    None,
    Sha256,
    Sha1,
    Md5,
    Crc32
};
