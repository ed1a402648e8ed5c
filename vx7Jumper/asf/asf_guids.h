// The standard's GUIDs, written in their usual text form and turned into the 16 bytes
// that lie in the file at compile time (the first three groups little-endian, the rest
// in order), so that each table row can be checked against the standard by eye.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace asf {

using GuidBytes = std::array<uint8_t, 16>;

namespace detail {
// Not constexpr: reaching it makes a malformed GUID text a compile-time error.
void MalformedGuidText();

constexpr uint8_t HexDigit(char c) {
    return c >= '0' && c <= '9'   ? static_cast<uint8_t>(c - '0')
           : c >= 'A' && c <= 'F' ? static_cast<uint8_t>(c - 'A' + 10)
           : c >= 'a' && c <= 'f' ? static_cast<uint8_t>(c - 'a' + 10)
                                  : (MalformedGuidText(), uint8_t{0});
}
constexpr uint8_t HexByte(const char *text, int at) {
    return static_cast<uint8_t>(HexDigit(text[at]) << 4 | HexDigit(text[at + 1]));
}
} // namespace detail

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (36 characters) to file byte order.
consteval GuidBytes GuidFromText(const char (&text)[37]) {
    // Character position of each file byte's two hex digits.
    constexpr int kAt[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') detail::MalformedGuidText();
    GuidBytes g{};
    for (int i = 0; i < 16; ++i) g[i] = detail::HexByte(text, kAt[i]);
    return g;
}

inline bool GuidEquals(const uint8_t *a, const GuidBytes &b) { return std::memcmp(a, b.data(), 16) == 0; }

// Top-level objects.
inline constexpr GuidBytes kHeaderObject = GuidFromText("75B22630-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr GuidBytes kDataObject = GuidFromText("75B22636-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr GuidBytes kSimpleIndexObject = GuidFromText("33000890-E5B1-11CF-89F4-00A0C90349CB");
inline constexpr GuidBytes kIndexObject = GuidFromText("D6E229D3-35DA-11D1-9034-00A0C90349BE");

// Objects inside the Header Object.
inline constexpr GuidBytes kFilePropertiesObject = GuidFromText("8CABDCA1-A947-11CF-8EE4-00C00C205365");
inline constexpr GuidBytes kStreamPropertiesObject = GuidFromText("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
inline constexpr GuidBytes kHeaderExtensionObject = GuidFromText("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
inline constexpr GuidBytes kContentDescriptionObject = GuidFromText("75B22633-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr GuidBytes kExtendedContentDescriptionObject = GuidFromText("D2D0A440-E307-11D2-97F0-00A0C95EA850");
inline constexpr GuidBytes kBitrateMutualExclusionObject = GuidFromText("D6E229DC-35DA-11D1-9034-00A0C90349BE");
inline constexpr GuidBytes kMarkerObject = GuidFromText("F487CD01-A951-11CF-8EE6-00C00C205365");
inline constexpr GuidBytes kContentEncryptionObject = GuidFromText("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E");
inline constexpr GuidBytes kExtendedContentEncryptionObject = GuidFromText("298AE614-2622-4C17-B935-DAE07EE9289C");
inline constexpr GuidBytes kDigitalSignatureObject = GuidFromText("2211B3FC-BD23-11D2-B4B7-00A0C955FC6E");

// Objects inside the Header Extension Object.
inline constexpr GuidBytes kMetadataObject = GuidFromText("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA");
inline constexpr GuidBytes kMetadataLibraryObject = GuidFromText("44231C94-9498-49D1-A141-1D134E457054");
inline constexpr GuidBytes kAdvancedMutualExclusionObject = GuidFromText("A08649CF-4775-4670-8A16-6E35357566CD");
inline constexpr GuidBytes kExtendedStreamPropertiesObject = GuidFromText("14E6A5CB-C672-4332-8399-A96952065B5A");
inline constexpr GuidBytes kAdvancedContentEncryptionObject = GuidFromText("43058533-6981-49E6-9B74-AD12CB86D58C");

// Stream types and exclusion types.
inline constexpr GuidBytes kAudioMedia = GuidFromText("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
inline constexpr GuidBytes kVideoMedia = GuidFromText("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
inline constexpr GuidBytes kJfifMedia = GuidFromText("B61BE100-5B4E-11CF-A8FD-00805F5C442B");
inline constexpr GuidBytes kMutexBitrate = GuidFromText("D6E22A01-35DA-11D1-9034-00A0C90349BE");
// The Marker Object's Reserved field.
inline constexpr GuidBytes kReserved4 = GuidFromText("4CFEDB20-75F6-11CF-9C0F-00A0C90349CB");

} // namespace asf
