/*
 * Puts a tool's failures into words and prints each as one line on stderr. The Report functions
 * join their text with the tool and file names that SetToolSubject stored here, so the subject has
 * to be set before the first report. The Describe functions print nothing: they look at the file's
 * own bytes and return a phrase for the first fault they find, which a caller passes on as the
 * message's text.
 */
#include "tool_message.h"

#include <array>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include <fmt/format.h>

#include "byte_cursor.h"
#include "file_source.h"
#include "mediacallbacks.h"

namespace {

// What SetToolSubject stored, shared by the Report functions. An empty subjectFile makes a message
// look like a usage error, with the pointer to --help at its end.
std::string subjectTool = "tool";
std::string subjectFile;

void PrintLine(const ToolMessage &message) {
    const std::string line = FormatToolMessage(message);
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Reads `size` bytes at `offset`, or false where the file has fewer.
bool ReadAt(FileSource &source, uint64_t offset, void *buffer, uint32_t size) {
    // Goes through ReadFileSource, so the range is checked against the size found at opening, and
    // these reads count in source.reads too.
    return ReadFileSource(&source, buffer, offset, size) == 0;
}

bool IsAtomType(const uint8_t *type) {
    // A space passes, since some types are padded with one. A control byte or one above 0x7E shows
    // that the walk is no longer at an atom header.
    for (int i = 0; i < 4; ++i)
        if (type[i] < 0x20 || type[i] > 0x7E) return false;
    return true;
}

std::string Quoted(const uint8_t *type) {
    return fmt::format("'{}'", std::string_view(reinterpret_cast<const char *>(type), 4));
}

constexpr uint8_t kAsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// Top-level atoms that begin a QuickTime/MP4 file.
bool IsMovieStart(const uint8_t *type) {
    // Each entry must have exactly four characters, because the comparison takes four bytes from
    // it. The array's count must match the list: a spare slot would be an empty view with nothing
    // to compare.
    constexpr std::array<std::string_view, 10> kTypes = {"ftyp", "moov", "mdat", "free", "skip",
                                                         "wide", "pnot", "styp", "uuid", "junk"};
    for (std::string_view t : kTypes)
        if (std::memcmp(type, t.data(), 4) == 0) return true;
    return false;
}

// Why a file gave no bytes: a device or a pipe has no size to read by, a file may be empty.
std::string WhyNoBytes(FileSource &source) {
    struct stat info {};
    if (fstat(source.fd.get(), &info) == 0) {
        if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device, not a file with a size";
        if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return "a pipe, not a file with a size";
    }
    return "the file is empty";
}

std::string ShortBy(std::string_view what, uint64_t fileSize, uint64_t claimedEnd) {
    // The subtraction is unsigned, so claimedEnd must be greater than fileSize. With 18,779 and
    // 20,480 the phrase says 1,701 bytes short.
    return fmt::format("{} ends at byte {} of the file, {} bytes short of the {} it claims", what,
                       GroupedNumber(fileSize), GroupedNumber(claimedEnd - fileSize), GroupedNumber(claimedEnd));
}

} // namespace

std::string FormatToolMessage(const ToolMessage &message) {
    std::string line = fmt::format("{}: ", message.tool);
    if (!message.file.empty()) line += fmt::format("{}: ", message.file);
    line += message.what;
    if (!message.detail.empty()) line += fmt::format("; {}", message.detail);
    // Asks whether a code was given, not whether it is nonzero: a code of 0 would be shown as
    // well.
    if (message.code) line += fmt::format(" (error {}, {})", *message.code, MediaResultText(*message.code));
    if (message.file.empty()) line += fmt::format("; see '{} --help'", message.tool);
    // One line, whatever the file's name holds.
    for (char &c : line)
        if (c == '\n' || c == '\r') c = ' ';
    return line;
}

void SetToolSubject(std::string_view tool, std::string_view file) {
    // Copies both names, so the caller's text need not outlive the call.
    subjectTool = tool;
    subjectFile = file;
}

void ReportFailure(std::string_view what, std::optional<int> code) {
    PrintLine({subjectTool, subjectFile, what, {}, code});
}

void ReportPartialRead(std::string_view what, std::string_view detail, std::optional<int> code) {
    PrintLine({subjectTool, subjectFile, what, detail, code});
}

int ReportUsageError(std::string_view what) {
    // Leaves the file empty even when a subject file is set, which is what makes FormatToolMessage
    // add the pointer to --help.
    PrintLine({subjectTool, {}, what, {}, std::nullopt});
    return 2;
}

std::string GroupedNumber(uint64_t value) {
    std::string digits = std::to_string(value), grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, this one included, are a multiple of
        // three. For 18779 that is so at i = 2, with 779 left: 18,779. The test on i keeps 123
        // from starting with a comma.
        if (i != 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string DescribeFileStart(FileSource &source) {
    if (source.size == 0) return "it holds no bytes: " + WhyNoBytes(source);
    uint8_t head[16] = {};
    // A file shorter than 16 bytes is read as far as it goes, and each test below first checks
    // that got covers the bytes it compares.
    const uint32_t got = source.size < sizeof head ? uint32_t(source.size) : uint32_t(sizeof head);
    if (!ReadAt(source, 0, head, got)) return "its first bytes cannot be read";
    if (got == 16 && std::memcmp(head, kAsfHeaderGuid, 16) == 0) return "it is an ASF file (asfinfo reads it)";
    if (got >= 8 && IsMovieStart(head + 4))
        return fmt::format("it begins with {} (a QuickTime/MP4 movie: movieinfo reads it)", Quoted(head + 4));
    if (got >= 3 && std::memcmp(head, "FLV", 3) == 0) return "it is an FLV file";
    std::string bytes;
    // Shows at most eight bytes, in file order, as two hex digits each with a space between them.
    for (uint32_t i = 0; i < got && i < 8; ++i) bytes += fmt::format("{}{:02x}", i ? " " : "", head[i]);
    return fmt::format("it begins with the bytes {}", bytes);
}

std::string DescribeMovieFailure(FileSource &source, int code) {
    if (source.size == 0) return WhyNoBytes(source);
    uint8_t head[16] = {};
    // The two foreign formats are ruled out before the atom walk, so the user hears which file
    // this is and not that its first atom is odd.
    if (source.size >= 16 && ReadAt(source, 0, head, 16) && std::memcmp(head, kAsfHeaderGuid, 16) == 0)
        return "not a QuickTime/MP4 movie: it is an ASF file (asfinfo reads it)";
    if (source.size >= 3 && ReadAt(source, 0, head, 3) && std::memcmp(head, "FLV", 3) == 0)
        return "not a QuickTime/MP4 movie: it is an FLV file";
    // The top-level atoms, header by header, to the first that the file does not hold.
    uint64_t offset = 0;
    bool sawMovie = false;
    // Walks from atom to atom by their sizes. Take a file of 18,779 bytes with a 'ftyp' of 24
    // bytes and then a 'moov' that claims 20,456: only 18,755 bytes are left at offset 24, so the
    // answer is that 'moov' ends 1,701 bytes short of 20,480.
    while (offset < source.size) {
        uint8_t header[16];
        if (source.size - offset < 8)
            return fmt::format("the file ends at byte {}, inside the header of the atom that begins at byte {}",
                               GroupedNumber(source.size), GroupedNumber(offset));
        if (!ReadAt(source, offset, header, 8)) break;
        // The first atom must be of a type that starts a movie. Later ones need just a printable
        // type, as unknown atoms may stand between the known ones.
        if (offset == 0 && !IsMovieStart(header + 4))
            return fmt::format("not a QuickTime/MP4 movie: {}", DescribeFileStart(source));
        if (!IsAtomType(header + 4)) {
            return fmt::format("the bytes at byte {} are no atom header", GroupedNumber(offset));
        }
        uint64_t size = media::ByteCursor(header, 4).u32be();
        // In an atom header a 32-bit size of 1 means that the real size follows the type as 64
        // bits, and 0 means that the atom runs to the end of the file.
        if (size == 1) {
            if (source.size - offset < 16 || !ReadAt(source, offset + 8, header + 8, 8))
                return fmt::format("the file ends at byte {}, inside the 64-bit size of {} at byte {}",
                                   GroupedNumber(source.size), Quoted(header + 4), GroupedNumber(offset));
            size = media::ByteCursor(header + 8, 8).u64be();
        } else if (size == 0) {
            size = source.size - offset; // to the end of the file
        }
        // Also keeps the walk moving: each round that goes on adds at least 8 to offset.
        if (size < 8)
            return fmt::format("{} at byte {} claims {} bytes, fewer than its own header", Quoted(header + 4),
                               GroupedNumber(offset), GroupedNumber(size));
        const bool isMovie = std::memcmp(header + 4, "moov", 4) == 0;
        // An atom that passes fits in what is left, so offset can reach the file's end but not
        // pass it.
        if (size > source.size - offset) return ShortBy(Quoted(header + 4), source.size, offset + size);
        if (isMovie) {
            sawMovie = true;
            // 'moov' lies whole in the file here, so a malformed result points to something inside
            // it. With another code the walk goes on to the atoms after it.
            if (code == kMovieErrMalformed)
                return fmt::format("a malformed atom inside 'moov' (bytes {} to {})", GroupedNumber(offset),
                                   GroupedNumber(offset + size));
        }
        offset += size;
    }
    if (!sawMovie) return fmt::format("no 'moov' atom in its {} bytes", GroupedNumber(source.size));
    return "the movie cannot be read";
}

std::string DescribeAsfFailure(FileSource &source, int code) {
    if (source.size == 0) return WhyNoBytes(source);
    // Room for the header object's own header: 16 bytes of identifier, an 8-byte size and 6 more.
    // It is read in two parts, so a short file can still be told from one that is not ASF.
    uint8_t head[30] = {};
    if (source.size < 16 || !ReadAt(source, 0, head, 16) || std::memcmp(head, kAsfHeaderGuid, 16) != 0)
        return fmt::format("not an ASF file: {}", DescribeFileStart(source));
    if (source.size < 30 || !ReadAt(source, 16, head + 16, 14))
        return fmt::format("the file ends at byte {}, inside the header object's own header",
                           GroupedNumber(source.size));
    // The size is little-endian and counts from the object's start. The object begins the file, so
    // the size is also the byte where the header should end.
    const uint64_t claimed = media::ByteCursor(head + 16, 8).u64le();
    if (claimed > source.size) return ShortBy("the header object", source.size, claimed);
    if (code == errBadData)
        return fmt::format("a malformed object inside the header (bytes 0 to {})", GroupedNumber(claimed));
    return "the header cannot be read";
}
