#include "manager/plugins/name_key.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/text.hpp"

namespace vpm::plugins {
namespace {

// Alphabetic, or numeric: decimal digits, letter numbers (Roman numerals) and other
// numbers (superscripts, fractions).
bool keeps(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string name_key(std::string_view text) {
  const auto utf8 = core::lossy_utf8(text);
  icu::UnicodeString lower =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The root locale: the same key whatever language the computer is set to.
  lower.toLower(icu::Locale::getRoot());
  icu::UnicodeString kept;
  for (int32_t i = 0; i < lower.length();) {
    const UChar32 c = lower.char32At(i);
    if (keeps(c)) kept.append(c);
    i += U16_LENGTH(c);
  }
  std::string key;
  kept.toUTF8String(key);
  return key;
}

}  // namespace vpm::plugins
