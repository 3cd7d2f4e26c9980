/*
 * Puts ICU behind UTF-8 std::string interfaces: text is turned into ICU's UTF-16 UnicodeString for
 * normalization, case mapping, grapheme breaking and collation, then back into UTF-8. Decoding and
 * encoding single scalars use ICU's U8 macros and replace bad input with U+FFFD. Trimming and line
 * splitting work on scalars or raw bytes without ICU services. When a service cannot be created or
 * fails, the functions fall back: normalization returns the repaired input, grapheme counting
 * counts code points, and collation compares bytes; only a missing normalizer aborts.
 */
#include "MorvexCore/System/Text.h"

#include <memory>
#include <mutex>
#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace morvex::text {

namespace {

icu::UnicodeString fromUtf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string icuToUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// ICU owns the returned instance, so the reference stays valid and is never deleted here.
const icu::Normalizer2& nfdNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || n == nullptr)
        std::abort(); // ICU's data is part of the library; without it nothing can work
    return *n;
}

const icu::Normalizer2& nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || n == nullptr)
        std::abort();
    return *n;
}

// On failure the input comes back repaired but not normalized, so callers get valid UTF-8 either
// way.
std::string normalize(const icu::Normalizer2& normalizer, std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = normalizer.normalize(fromUtf8(utf8), status);
    if (U_FAILURE(status))
        return decodeUtf8Lossy(utf8);
    return icuToUtf8(out);
}

// Decodes one scalar at i (lossy); returns the scalar and advances i.
char32_t nextScalar(std::string_view s, std::size_t& i) {
    UChar32 c;
    int32_t index = static_cast<int32_t>(i);
    // The macro moves the index forward by at least one byte each time, so the loops over it end;
    // an ill-formed sequence yields U+FFFD.
    U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), index,
                    static_cast<int32_t>(s.size()), c);
    i = static_cast<std::size_t>(index);
    return static_cast<char32_t>(c);
}

// Strips scalars from both ends while the predicate holds: "\t a \t" with isWhitespace gives "a".
// The middle goes through the lossy decode, so invalid bytes kept there come back as U+FFFD.
template <class Strip> std::string trim(std::string_view utf8, Strip strip) {
    std::u32string scalars = codePoints(utf8);
    std::size_t begin = 0, end = scalars.size();
    while (begin < end && strip(scalars[begin]))
        ++begin;
    while (end > begin && strip(scalars[end - 1]))
        --end;
    return morvex::text::toUtf8(std::u32string_view(scalars).substr(begin, end - begin));
}

} // namespace

// U8_NEXT sets c negative for an ill-formed sequence, and the first one decides the answer.
bool isValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(p, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

// Valid input is copied byte for byte; only invalid input takes the decode and encode round trip.
std::string decodeUtf8Lossy(std::string_view bytes) {
    if (isValidUtf8(bytes))
        return std::string(bytes);
    return toUtf8(codePoints(bytes));
}

std::u32string codePoints(std::string_view utf8) {
    std::u32string out;
    // Each scalar takes at least one byte, so the byte count is an upper bound.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size())
        out.push_back(nextScalar(utf8, i));
    return out;
}

std::string toUtf8(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars) {
        uint8_t buffer[4];
        int32_t length = 0;
        UBool error = false;
        // U8_APPEND flags values that are not scalars (surrogates, above 0x10FFFF); each gets the
        // three-byte encoding of U+FFFD instead.
        U8_APPEND(buffer, length, 4, static_cast<UChar32>(c), error);
        if (error) {
            out += "\xEF\xBF\xBD";
            continue;
        }
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    }
    return out;
}

// Each next() moves to the following boundary, so the steps after first() count clusters: "e"
// followed by U+0301 counts 1, and an empty string counts 0. A failed iterator falls back to the
// number of code points.
std::size_t graphemeCount(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        return codePoints(utf8).size();
    icu::UnicodeString s = fromUtf8(utf8);
    it->setText(s);
    std::size_t count = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE)
        ++count;
    return count;
}

std::string nfd(std::string_view utf8) { return normalize(nfdNormalizer(), utf8); }
std::string nfc(std::string_view utf8) { return normalize(nfcNormalizer(), utf8); }

// Compares NFD forms, so a precomposed "é" equals "e" followed by U+0301.
bool canonicallyEquivalent(std::string_view a, std::string_view b) { return nfd(a) == nfd(b); }

std::string toLower(std::string_view utf8) {
    // The root locale keeps the mapping the same whatever the user's language.
    return icuToUtf8(fromUtf8(utf8).toLower(icu::Locale::getRoot()));
}

std::string toUpper(std::string_view utf8) {
    return icuToUtf8(fromUtf8(utf8).toUpper(icu::Locale::getRoot()));
}

// Any type not listed, unassigned code points among them, falls to Cn.
UnicodeCategory generalCategory(char32_t scalar) {
    switch (u_charType(static_cast<UChar32>(scalar))) {
    case U_UPPERCASE_LETTER: return UnicodeCategory::Lu;
    case U_LOWERCASE_LETTER: return UnicodeCategory::Ll;
    case U_TITLECASE_LETTER: return UnicodeCategory::Lt;
    case U_MODIFIER_LETTER: return UnicodeCategory::Lm;
    case U_OTHER_LETTER: return UnicodeCategory::Lo;
    case U_NON_SPACING_MARK: return UnicodeCategory::Mn;
    case U_COMBINING_SPACING_MARK: return UnicodeCategory::Mc;
    case U_ENCLOSING_MARK: return UnicodeCategory::Me;
    case U_DECIMAL_DIGIT_NUMBER: return UnicodeCategory::Nd;
    case U_LETTER_NUMBER: return UnicodeCategory::Nl;
    case U_OTHER_NUMBER: return UnicodeCategory::No;
    case U_CONNECTOR_PUNCTUATION: return UnicodeCategory::Pc;
    case U_DASH_PUNCTUATION: return UnicodeCategory::Pd;
    case U_START_PUNCTUATION: return UnicodeCategory::Ps;
    case U_END_PUNCTUATION: return UnicodeCategory::Pe;
    case U_INITIAL_PUNCTUATION: return UnicodeCategory::Pi;
    case U_FINAL_PUNCTUATION: return UnicodeCategory::Pf;
    case U_OTHER_PUNCTUATION: return UnicodeCategory::Po;
    case U_MATH_SYMBOL: return UnicodeCategory::Sm;
    case U_CURRENCY_SYMBOL: return UnicodeCategory::Sc;
    case U_MODIFIER_SYMBOL: return UnicodeCategory::Sk;
    case U_OTHER_SYMBOL: return UnicodeCategory::So;
    case U_SPACE_SEPARATOR: return UnicodeCategory::Zs;
    case U_LINE_SEPARATOR: return UnicodeCategory::Zl;
    case U_PARAGRAPH_SEPARATOR: return UnicodeCategory::Zp;
    case U_CONTROL_CHAR: return UnicodeCategory::Cc;
    case U_FORMAT_CHAR: return UnicodeCategory::Cf;
    case U_SURROGATE: return UnicodeCategory::Cs;
    case U_PRIVATE_USE_CHAR: return UnicodeCategory::Co;
    default: return UnicodeCategory::Cn;
    }
}

// The tab is the only control character counted; LF and NEL are Cc and U+2028 and U+2029 are Zl
// and Zp, so line ends stay out.
bool isWhitespace(char32_t scalar) {
    return scalar == U'\t' || generalCategory(scalar) == UnicodeCategory::Zs;
}

bool isNewline(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 ||
           scalar == 0x2029;
}

std::string trimWhitespace(std::string_view utf8) { return trim(utf8, isWhitespace); }

std::string trimWhitespaceAndNewlines(std::string_view utf8) {
    return trim(utf8, [](char32_t c) { return isWhitespace(c) || isNewline(c); });
}

// "a  b c " gives "a", "b", "c": the empty range between two spaces and the end after a trailing
// space are dropped. The views point into text.
std::vector<std::string_view> splitAtSpaces(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t space = text.find(' ', start);
        if (space == std::string_view::npos)
            space = text.size();
        if (space > start)
            fields.push_back(text.substr(start, space - start));
        start = space + 1;
    }
    return fields;
}

// Scans bytes without decoding: NEL is C2 85 and U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in
// UTF-8, so those patterns are matched directly. cut keeps the text before a line end if it is not
// empty and resumes after the line end: "a\r\n\nb" gives "a" and "b". The last cut keeps trailing
// text that has no line end.
std::vector<std::string_view> splitLines(std::string_view s) {
    std::vector<std::string_view> lines;
    std::size_t start = 0, i = 0;
    auto cut = [&](std::size_t end, std::size_t next) {
        if (end > start)
            lines.push_back(s.substr(start, end - start));
        start = i = next;
    };
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\n' || c == '\v' || c == '\f') {
            cut(i, i + 1);
        } else if (c == '\r') {
            cut(i, (i + 1 < s.size() && s[i + 1] == '\n') ? i + 2 : i + 1);
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
            cut(i, i + 2);
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            cut(i, i + 3);
        } else {
            ++i;
        }
    }
    cut(s.size(), s.size());
    return lines;
}

int compareFileManagerOrder(std::string_view a, std::string_view b) {
    // Collators are not thread-safe to share; each thread keeps its own copy.
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale locale = icu::Locale::getDefault();
        // The C and POSIX locales become en_US_POSIX, whose collation is plain
        // code-point order: "Game 10" before "game 2". Use the root order there.
        if (std::string_view(locale.getName()) == "en_US_POSIX")
            locale = icu::Locale::getRoot();
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
        // A failed creation stores an empty pointer for this thread, so its later calls use byte
        // order without trying again; the default locale is likewise read once per thread.
        if (U_FAILURE(status))
            return std::unique_ptr<icu::Collator>();
        // Numeric collation compares digit runs by value, so "game 2" comes before "Game 10";
        // secondary strength still tells accents apart.
        c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        c->setStrength(icu::Collator::SECONDARY); // case-insensitive, like a file manager
        return c;
    }();
    // The byte fallback may return any negative or positive value, not only -1 and 1.
    if (!collator)
        return a.compare(b);
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                               icu::StringPiece(b.data(), static_cast<int32_t>(b.size())),
                                               status);
    if (U_FAILURE(status))
        return a.compare(b);
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

} // namespace morvex::text
