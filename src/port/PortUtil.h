// Small free functions the engine, the transport and the live code use instead of platform
// calls: random numbers, text helpers, list splitting and dotted version numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Random number for the range [lo, hi] from the C library's rand(): r = rand() mod (hi + 1);
// r when r >= lo, else lo + rand() mod (lo - r), so low values are favoured (for (4000, 40000)
// values 4000..7999 come up more often). The second draw is narrowed so that the result never
// passes hi. A range with hi < lo or hi < 0 yields lo.
int GetRandomNum(int lo, int hi);

// Seeds the C library's generator, as each engine loop thread does when its loop starts. Outside
// virtual time the seed is the process's own (ProcessRandomSeed): programs started in the same
// second draw different numbers (retry waits, ports, transaction ids). In virtual time it is 1, so
// a simulated run draws the same numbers every time.
void SeedRandomGenerator();
// This process's seed: the time in nanoseconds mixed with the process id and 8 bytes of the
// system's random source (when it gives them). Made once per process (again in a forked child)
// and the same at every call after that.
unsigned ProcessRandomSeed();

// Lower-case copy, byte by byte, ASCII letters only (the C locale's rule).
std::string makeLower(const std::string& text);

// Removes every character of `chars` from the end, then from the start of `text`, in place.
// A text made only of such characters becomes empty. Null arguments are ignored.
void strTrim(char* text, const char* chars);
void strTrim(std::string& text, const char* chars);

// First position among the first n bytes of the NUL-terminated `text` where the NUL-terminated
// `needle` starts (the needle may run past byte n, never past the text's end). Null when there
// is none or n <= 0; `text` itself when the needle is empty.
const char* strnstr(const char* text, const char* needle, int n);
inline char* strnstr(char* text, const char* needle, int n) {
  return const_cast<char*>(strnstr(static_cast<const char*>(text), needle, n));
}

// Last occurrence of ch searching backwards from pos down to start (both included); null when
// absent or when pos is before start.
const char* strrchr_range(const char* start, const char* pos, char ch);
inline char* strrchr_range(char* start, char* pos, char ch) {
  return const_cast<char*>(strrchr_range(static_cast<const char*>(start), static_cast<const char*>(pos), ch));
}

// Resolves "%XX" escapes of ASCII characters in (at most the first 2047 characters of) a text:
// a '%' whose next two characters, read as hexadecimal as far as they are hex digits, give a
// value from 1 to 127 becomes that character and the two characters are dropped. Scanning goes
// on after the produced character, so "%2541" gives "%41". Any other '%' (value 0, 128 or more,
// no hex digit after it, end of text) stays as it is.
std::string HtmlCode2Ascii(const char* text);

// Version number of a dotted text a.b.c.d (first 127 characters, at most four parts, each
// atoi'd and cut to 8 bits): b << 16 | c << 8 | d. The first part is not part of the number;
// missing parts count as 0, so "2.5.1" gives 5 << 16 | 1 << 8 and "" gives 0.
uint32_t MakeVersionNum(const char* text);

// Empties `list`, then appends every non-empty token of `text` split at any character of
// `delims` (runs of delimiters give no empty tokens).
void ParseString2List(const char* text, std::vector<std::string>& list, const char* delims);

// Splits the writable `text` in place at the character ch (NULs are written over the delimiters
// found) and appends pointers to the pieces to `list`:
// - an empty text or one that starts with ch adds nothing;
// - for each delimiter: when the text ends right after it, stop without adding the piece before
//   it; when another ch follows (an empty field), empty `list` and stop; otherwise add the piece;
// - the piece after the last delimiter is added at the end.
// So "a,b" gives two pieces, "a,b," gives only "a" and "a,,b" gives none. With max > 0 at most
// max pieces are made: the max-th piece is the rest of the text, unsplit. max <= 0: no limit.
void ParseString2List_P(char* text, std::vector<char*>& list, char ch, int max);
