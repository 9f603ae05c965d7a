// Known-answer tests of the primitives behind WinZip-AES entries, and of the streaming pieces
// built on them (counter mode with the archive format's little-endian counter, piecewise HMAC).
#include "database/ZipAesCtrCipher.h"
#include "database/ZipCryptoPrimitives.h"
#include "database/ZipHmacSha1.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace {

// Checks the cipher, digest, HMAC and key derivation functions against published vectors, and the
// two streaming classes against known results. Small helpers convert between hex text, QByteArray
// and the raw pointers the functions take. The HMAC vectors serve both the one-shot function and
// ZipHmacSha1 fed in pieces. ZipAesCtrCipher is compared with a key stream built from
// aesEncryptBlock, so that test rests on the one-block vectors being right.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Borrows the bytes without copying, so the pointer lives as long as the array. A temporary, as in
// u(hex(...)), lasts until the end of the full expression and works as a call argument; a stored
// pointer would dangle.
const unsigned char* u(const QByteArray& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

// Copies the bytes, so the result does not depend on the caller's stack buffer. The length is
// passed because the data may contain zeros.
QByteArray fromU(const unsigned char* data, int length)
{
    return QByteArray(reinterpret_cast<const char*>(data), length);
}

// Hex text throughout. The key's length selects the AES variant: 32 digits are 16 bytes, which
// means AES-128.
struct AesCase
{
    const char* name;
    const char* key;
    const char* plain;
    const char* cipher;
};

void PrintTo(const AesCase& c, std::ostream* out)
{
    *out << c.name;
}

class AesKnownAnswer : public testing::TestWithParam<AesCase>
{
};

TEST_P(AesKnownAnswer, EncryptsOneBlockAsFips197)
{
    const AesCase& c = GetParam();
    const QByteArray key = hex(c.key);
    unsigned char out[16];
    aeszip::aesEncryptBlock(u(key), static_cast<int>(key.size()), u(hex(c.plain)), out);
    // Hex makes a mismatch readable. Expected values must be lower case, as toHex() writes them.
    EXPECT_EQ(fromU(out, 16).toHex(), QByteArray(c.cipher));
}

// FIPS 197 appendix B and the three key sizes of appendix C.
INSTANTIATE_TEST_SUITE_P(
    Fips197, AesKnownAnswer,
    testing::Values(AesCase{"B_128", "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
                            "3925841d02dc09fbdc118597196a0b32"},
                    AesCase{"C1_128", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
                            "69c4e0d86a7b0430d8cdb78070b4c55a"},
                    AesCase{"C2_192", "000102030405060708090a0b0c0d0e0f1011121314151617",
                            "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
                    AesCase{"C3_256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                            "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"}),
    [](const testing::TestParamInfo<AesCase>& info) { return std::string(info.param.name); });

TEST(AesEncryptBlock, GivesZerosForAKeyLengthThatIsNoAesSize)
{
    // As long as the largest length tried, so reading the key at one of these lengths would stay
    // inside the buffer.
    const QByteArray key(33, '\x5a');
    const QByteArray plain = hex("00112233445566778899aabbccddeeff");
    // 15, 17, 31 and 33 lie right beside valid sizes, where a range check in place of an exact one
    // would let them through.
    for (const int length : {0, 8, 15, 17, 31, 33}) {
        unsigned char out[16];
        // Filled with another value first, so the zeros expected below must have been written by
        // the call.
        std::fill(out, out + 16, 0xEE);
        aeszip::aesEncryptBlock(u(key), length, u(plain), out);
        EXPECT_EQ(fromU(out, 16), QByteArray(16, '\0')) << "key length " << length;
    }
}

TEST(Sha1, MatchesFips180Examples)
{
    // The long message has 56 bytes. With the 0x80 byte and the 8-byte length that makes 65, one
    // more than a block holds, so the padding spills into a second block. The empty message is
    // padding alone.
    const struct
    {
        QByteArray message;
        const char* digest;
    } cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    for (const auto& c : cases) {
        unsigned char out[20];
        aeszip::sha1(u(c.message), static_cast<std::uint64_t>(c.message.size()), out);
        EXPECT_EQ(fromU(out, 20).toHex(), QByteArray(c.digest)) << c.message.constData();
    }
}

struct HmacCase
{
    QByteArray key;
    QByteArray data;
    const char* mac;
};

// The 80-byte keys exceed SHA-1's 64-byte block and are hashed to 20 bytes before use. The last
// case has neither key nor data.
std::vector<HmacCase> rfc2202Cases()
{
    return {
        {QByteArray(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {QByteArray(20, '\xaa'), QByteArray(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), QByteArray(50, '\xcd'),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {QByteArray(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {QByteArray(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {QByteArray(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
    };
}

TEST(HmacSha1, MatchesRfc2202)
{
    for (const HmacCase& c : rfc2202Cases()) {
        unsigned char out[20];
        aeszip::hmacSha1(u(c.key), static_cast<std::uint64_t>(c.key.size()), u(c.data),
                         static_cast<std::uint64_t>(c.data.size()), out);
        EXPECT_EQ(fromU(out, 20).toHex(), QByteArray(c.mac)) << c.data.constData();
    }
}

TEST(HmacSha1, MayWriteItsOutputOverItsData)
{
    // Data and output share this buffer, so all 28 bytes must have been read before the 20-byte
    // code overwrites the start. The last 8 bytes are not compared.
    QByteArray buffer = QByteArray("what do ya want for nothing?");
    const QByteArray key = "Jefe";
    auto* data = reinterpret_cast<unsigned char*>(buffer.data());
    aeszip::hmacSha1(u(key), 4, data, static_cast<std::uint64_t>(buffer.size()), data);
    EXPECT_EQ(buffer.left(20).toHex(), QByteArray("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"));
}

TEST(HmacSha1, GivesTheSameCodeWhenTheDataArrivesInPieces)
{
    for (const HmacCase& c : rfc2202Cases()) {
        // With the 73-byte message, pieces of 3 straddle the 64-byte block border at bytes 63 to
        // 65, and pieces of 64 leave a rest of 9.
        for (const int piece : {1, 3, 64}) {
            ZipHmacSha1 hmac(u(c.key), static_cast<std::size_t>(c.key.size()));
            ASSERT_TRUE(hmac.isValid());
            // The last piece is cut to what is left. Empty data makes no update call at all, so
            // finish() has to work straight after construction.
            for (qsizetype at = 0; at < c.data.size(); at += piece)
                ASSERT_TRUE(hmac.update(u(c.data) + at, static_cast<std::size_t>(
                                                            std::min<qsizetype>(piece, c.data.size() - at))));
            unsigned char out[20];
            ASSERT_TRUE(hmac.finish(out));
            EXPECT_EQ(fromU(out, 20).toHex(), QByteArray(c.mac)) << "pieces of " << piece;
        }
    }
}

struct Pbkdf2Case
{
    QByteArray password;
    QByteArray salt;
    int iterations;
    const char* key;
};

TEST(Pbkdf2Sha1, MatchesRfc6070)
{
    // The length of the expected key sets how much is derived: 50 hex digits ask for 25 bytes,
    // more than one 20-byte SHA-1 result, and 32 digits ask for a shortened 16. Inputs with
    // embedded zeros need their explicit lengths, 9 and 5.
    const Pbkdf2Case cases[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {QByteArray("pass\0word", 9), QByteArray("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
        // An iteration count below 2 is U1 alone.
        {"password", "salt", 0, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
    };
    for (const Pbkdf2Case& c : cases) {
        const QByteArray expected = hex(c.key);
        QByteArray out(expected.size(), '\0');
        aeszip::pbkdf2Sha1(u(c.password), static_cast<std::uint64_t>(c.password.size()), u(c.salt),
                           static_cast<std::uint64_t>(c.salt.size()), c.iterations,
                           reinterpret_cast<unsigned char*>(out.data()),
                           static_cast<std::uint64_t>(out.size()));
        EXPECT_EQ(out.toHex(), QByteArray(c.key)) << c.password.constData() << " x" << c.iterations;
    }
}

TEST(Pbkdf2Sha1, WritesNothingForAnEmptyOutput)
{
    unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // The last argument, the output length, is 0, so the four marker bytes have to survive.
    aeszip::pbkdf2Sha1(u(QByteArray("password")), 8, u(QByteArray("salt")), 4, 1000, out, 0);
    EXPECT_EQ(fromU(out, 4), QByteArray(4, '\xEE'));
}

// The key stream of the archive format, block by block from the one-block primitive: counter
// block = 128-bit little-endian integer starting at 1.
QByteArray referenceKeyStream(const QByteArray& key, qsizetype length)
{
    QByteArray stream;
    // Sets byte 0 to 1 and the others to zero, which is the number 1 with its lowest byte first.
    unsigned char counter[16] = {1};
    while (stream.size() < length) {
        unsigned char block[16];
        aeszip::aesEncryptBlock(u(key), static_cast<int>(key.size()), counter, block);
        stream.append(reinterpret_cast<const char*>(block), 16);
        // Adds one with carry. A byte that wraps from 255 to 0 passes the carry to the next one,
        // and any other result ends the loop: ff 00 becomes 00 01.
        for (int i = 0; i < 16; ++i) {
            if (++counter[i] != 0)
                break;
        }
    }
    // Whole blocks were produced, so the surplus is cut off. For 65537 × 16 + 5 bytes, 65538
    // blocks are made and 11 bytes dropped.
    return stream.left(length);
}

TEST(ZipAesCtrCipher, FollowsTheLittleEndianCounterAcrossCarriesAndPieces)
{
    // 65 537 blocks: the counter carries from byte 0 into byte 1 (block 256) and from byte 1
    // into byte 2 (block 65 536).
    const qsizetype length = 65537 * 16 + 5;
    for (const int keyLength : {16, 24, 32}) {
        // Key bytes climb in steps of 7 from 3 to at most 31 × 7 + 3 = 220, so no two are equal
        // and a misplaced byte would change the stream.
        QByteArray key(keyLength, '\0');
        for (int i = 0; i < keyLength; ++i)
            key[i] = static_cast<char>(i * 7 + 3);
        const QByteArray expected = referenceKeyStream(key, length);
        // One single call, then pieces of 7 and of 4099 bytes. 4099 is 256 blocks and 3 bytes, so
        // calls start at shifting offsets within a block, and the cipher must carry unused key
        // stream over to the next call.
        for (const qsizetype piece : {qsizetype(length), qsizetype(7), qsizetype(4096 + 3)}) {
            // Counter mode XORs the key stream into the data, so zeros turn into the bare stream
            // and can be compared with the reference directly.
            QByteArray data(length, '\0');
            ZipAesCtrCipher cipher(u(key), keyLength);
            ASSERT_TRUE(cipher.isValid());
            for (qsizetype at = 0; at < length; at += piece) {
                ASSERT_TRUE(cipher.process(reinterpret_cast<unsigned char*>(data.data()) + at,
                                           static_cast<std::size_t>(std::min(piece, length - at))));
            }
            // A plain truth check, because ASSERT_EQ would print two arrays of about a megabyte
            // each on a mismatch.
            ASSERT_TRUE(data == expected) << "key " << keyLength << ", pieces of " << piece;
        }
    }
}

TEST(ZipAesCtrCipher, IsInvalidForAKeyLengthThatIsNoAesSize)
{
    const QByteArray key(20, 'k');
    ZipAesCtrCipher cipher(u(key), 20);
    EXPECT_FALSE(cipher.isValid());
    unsigned char data[4] = {1, 2, 3, 4};
    // process() has to refuse as well, so a caller who did not ask isValid() still learns of the
    // bad key.
    EXPECT_FALSE(cipher.process(data, 4));
}

} // namespace
