// The tools' one form of a message on stderr: one line that names the tool, the file, what
// was wrong in words and where, and the library's code with its meaning:
//
//   movieinfo: cut.m4a: 'moov' ends at byte 18,779 of the file, 1,701 bytes short of the
//   20,480 it claims; 1 of 2 tracks read (error -49, the file ends early, or a read failed)
//
// (one line in fact). A wrong command line names no file and sends the user to --help:
//
//   asfinfo: unknown option '--fames'; see 'asfinfo --help'
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct FileSource;

struct ToolMessage {
    std::string_view tool;
    std::string_view file;   // empty for a wrong command line
    std::string_view what;   // what was wrong, and where
    std::string_view detail; // for a partial read: how much was read despite it; else empty
    std::optional<int> code; // the library's result, shown with MediaResultText's words
};

// The line, without its newline.
std::string FormatToolMessage(const ToolMessage &message);

// The tool and the file that the messages below are about, set once by a tool's main.
void SetToolSubject(std::string_view tool, std::string_view file);

// "TOOL: FILE: WHAT (error CODE, MEANING)" on stderr.
void ReportFailure(std::string_view what, std::optional<int> code = std::nullopt);

// A read that stopped early but gave something: "TOOL: FILE: WHAT; DETAIL (error CODE, MEANING)".
void ReportPartialRead(std::string_view what, std::string_view detail, std::optional<int> code);

// "TOOL: WHAT; see 'TOOL --help'" on stderr; returns 2, the exit status of a wrong command line.
int ReportUsageError(std::string_view what);

// 18779 as "18,779", as the messages write byte counts and offsets.
std::string GroupedNumber(uint64_t value);

// What lies at the start of a file, in words: "it begins with 'ftyp' (a QuickTime/MP4
// movie)", "it holds no bytes: ...", "it begins with the bytes 00 00 00 00 ...".
std::string DescribeFileStart(FileSource &source);

// Why the movie parser's `code` came, as far as the file's top-level atoms tell: an empty
// file, an ASF or FLV file, an atom that claims more bytes than the file holds, no 'moov'.
std::string DescribeMovieFailure(FileSource &source, int code);

// The same for the ASF demuxer's header walk: not an ASF file, a header object that claims
// more bytes than the file holds.
std::string DescribeAsfFailure(FileSource &source, int code);
