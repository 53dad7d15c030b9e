/*
 * Pins the wording and numbering of the feed errors. A table holds each error with its English and
 * Arabic text, and its row position doubles as the expected check byte. One test walks the table
 * through the byte, message and combined-text functions, another probes how a language tag selects
 * Arabic, and the last turns bytes back into errors at the edge of the valid range.
 */
#include "qo-launcher-feed/feed_error.h"

#include <gtest/gtest.h>

namespace qo::feed {
namespace {

struct Texts {
  FeedError code;
  std::string_view en;
  std::string_view ar;
};

// Row order matters: the row index is compared with the error's check byte, from Unsigned at 0 to
// DownloadUnreadable at 12. A row inserted in the middle shifts the expected byte of those after
// it.
constexpr Texts kExpected[] = {
    {FeedError::Unsigned,
     "The download channel is not signed yet, so trust was refused. Installing and updating are disabled.",
     "قناة التنزيل غير موقّعة بعد، لذا رُفضت الثقة بها. التثبيت والتحديث معطّلان."},
    {FeedError::BadSignature, "The download index signature is invalid. Installing and updating are disabled.",
     "توقيع فهرس التنزيلات غير صالح. التثبيت والتحديث معطّلان."},
    {FeedError::Expired, "The download index has expired. Refresh it before installing or updating.",
     "انتهت صلاحية فهرس التنزيلات. حدّثه قبل التثبيت أو التحديث."},
    {FeedError::FutureDated, "The download index is dated in the future. Check this computer's clock.",
     "تاريخ فهرس التنزيلات يقع في المستقبل. تحقّق من ساعة هذا الجهاز."},
    {FeedError::TooLarge, "The download index or signature exceeds the allowed size.",
     "حجم فهرس التنزيلات أو توقيعه يتجاوز الحد المسموح."},
    {FeedError::Unreadable, "The download index could not be read.", "تعذّرت قراءة فهرس التنزيلات."},
    {FeedError::UnsupportedSchema, "The download index format is unsupported.", "صيغة فهرس التنزيلات غير مدعومة."},
    {FeedError::InvalidRelease, "The download index contains invalid release data.",
     "يحتوي فهرس التنزيلات على بيانات إصدار غير صالحة."},
    {FeedError::InvalidAddress, "The download address is invalid.", "عنوان التنزيل غير صالح."},
    {FeedError::ManifestMismatch, "The release manifest does not match the download index.",
     "بيانات الإصدار لا تطابق فهرس التنزيلات."},
    {FeedError::SizeMismatch, "The downloaded file has an unexpected size. Installation was refused.",
     "حجم الملف المنزّل لا يطابق الحجم المتوقع. أُلغي التثبيت."},
    {FeedError::DigestMismatch, "The downloaded file failed its integrity check. Installation was refused.",
     "تعذّر التحقق من سلامة الملف المنزّل. أُلغي التثبيت."},
    {FeedError::DownloadUnreadable, "The downloaded file could not be read for verification.",
     "تعذّرت قراءة الملف المنزّل للتحقق من سلامته."},
};

TEST(FeedError, EveryCodeHasItsByteAndBothTexts) {
  // An assertion, so a table that has fallen behind the error list stops here instead of passing
  // with a code left untested.
  ASSERT_EQ(std::size(kExpected), kFeedErrorCount);
  for (std::size_t i = 0; i < std::size(kExpected); ++i) {
    const auto& t = kExpected[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(check_byte(t.code), i);
    EXPECT_EQ(feed_error_message(t.code, "en"), t.en);
    EXPECT_EQ(feed_error_message(t.code, "ar"), t.ar);
    // The combined form joins both texts with a spaced slash, English first, whatever the user's
    // language.
    EXPECT_EQ(fmt_feed_error(t.code), std::string(t.en) + " / " + std::string(t.ar));
  }
  // The apostrophe stays plain ASCII.
  EXPECT_NE(fmt_feed_error(FeedError::FutureDated).find("computer's"), std::string::npos);
}

// The match is a case-sensitive prefix test and not a parse of the tag, so "arx" counts as Arabic
// while "AR" and a tag with a leading space fall back to English.
TEST(FeedError, ArabicOnlyWhenTheFirstTwoBytesAreAr) {
  const struct {
    std::string_view language;
    bool arabic;
  } cases[] = {{"", false}, {"a", false}, {"en", false}, {"fr", false}, {"AR", false}, {"Ar", false},
               {" ar", false}, {"ar", true}, {"ar-EG", true}, {"arx", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(feed_error_message(FeedError::TooLarge, c.language),
              c.arabic ? "حجم فهرس التنزيلات أو توقيعه يتجاوز الحد المسموح."
                       : "The download index or signature exceeds the allowed size.");
  }
}

TEST(FeedError, CheckBytesAbove12AreNoError) {
  EXPECT_EQ(feed_error_from_check(0), FeedError::Unsigned);
  // 12 is the last byte that maps to an error and 13 the first that does not. The pass value must
  // also give nothing, or a successful check would read as a failure.
  EXPECT_EQ(feed_error_from_check(12), FeedError::DownloadUnreadable);
  EXPECT_EQ(feed_error_from_check(13), std::nullopt);
  EXPECT_EQ(feed_error_from_check(kCheckPassed), std::nullopt);
}

}  // namespace
}  // namespace qo::feed
