#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The one place that knows about Unicode: UTF-8 repair, grapheme clusters,
// normalization, case mapping, general categories, collation and line ends.
namespace morvex::text {

enum class UnicodeCategory {
    Lu, Ll, Lt, Lm, Lo, Mn, Mc, Me, Nd, Nl, No, Pc, Pd, Ps, Pe, Pi, Pf, Po,
    Sm, Sc, Sk, So, Zs, Zl, Zp, Cc, Cf, Cs, Co, Cn
};

bool isValidUtf8(std::string_view bytes);
// Decodes UTF-8, replacing every invalid sequence with U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);
std::u32string codePoints(std::string_view utf8);
std::string toUtf8(std::u32string_view scalars);

// User-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view utf8);
std::string nfd(std::string_view utf8);
std::string nfc(std::string_view utf8);
bool canonicallyEquivalent(std::string_view a, std::string_view b);
// Full Unicode case mapping, independent of the user's locale.
std::string toLower(std::string_view utf8);
std::string toUpper(std::string_view utf8);
UnicodeCategory generalCategory(char32_t scalar);

// Space separators (Zs) and the tab.
bool isWhitespace(char32_t scalar);
// LF, VT, FF, CR, NEL, U+2028, U+2029.
bool isNewline(char32_t scalar);
// Trims spaces and tabs, not line ends.
std::string trimWhitespace(std::string_view utf8);
// Trims spaces, tabs and line ends.
std::string trimWhitespaceAndNewlines(std::string_view utf8);

// Splits at every line end (LF, CR, CR LF as one, VT, FF, NEL, U+2028,
// U+2029) and drops empty lines.
std::vector<std::string_view> splitLines(std::string_view utf8);

// Splits at runs of U+0020 and drops empty fields; a tab stays part of its field.
std::vector<std::string_view> splitAtSpaces(std::string_view text);

// The order in which a file manager lists names: the user's collation, with
// runs of digits compared by their numeric value. Negative, zero or positive.
int compareFileManagerOrder(std::string_view a, std::string_view b);

} // namespace morvex::text
