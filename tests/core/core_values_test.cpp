// SPDX-License-Identifier: MIT
// Encoded values: which decoders accept which kinds.
#include "quarn_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

// Runs each kind of value through all four decoders and compares what each accepts with a table,
// then covers null input and who owns a string's text. An empty optional means the decoder refused
// the value, so a refusal stays distinct from a decoded zero or an empty string.
struct Decoded {
  std::optional<int32_t> as_int;
  std::optional<float> as_float;
  std::optional<double> as_double;
  std::optional<std::string> as_string;
};

// Out values start at a sentinel, so a decoder that fails but writes is caught.
Decoded decode(CoreHandle value) {
  Decoded out;
  int32_t i = -99;
  float f = -99;
  double d = -99;
  if (quarn_try_decode_int(value, &i))
    out.as_int = i;
  else
    EXPECT_EQ(i, -99);
  if (quarn_try_decode_float(value, &f))
    out.as_float = f;
  else
    EXPECT_EQ(f, -99);
  if (quarn_try_decode_double(value, &d))
    out.as_double = d;
  else
    EXPECT_EQ(d, -99);
  // Null means the value is not a string. The text is copied while the handle is alive, so the
  // result can outlast the value's release.
  if (const char* s = quarn_try_decode_string(value)) out.as_string = s;
  return out;
}

struct DecodeCase {
  const char* what;
  // A function rather than a handle, so the object is made inside the loop, after the baseline
  // count is read.
  CoreHandle (*make)();
  std::optional<int32_t> as_int;
  std::optional<float> as_float;
  std::optional<double> as_double;
  std::optional<std::string> as_string;
};

// An int of -3 is accepted by all three number decoders, a float by float and double, and a double
// by double alone. The string "7" is not parsed as a number.
TEST(CoreValues, DecodersWidenNumbersAndNothingElse) {
  const DecodeCase cases[] = {
      {"int", [] { return quarn_encode_int(-3); }, -3, -3.0f, -3.0, std::nullopt},
      {"float", [] { return quarn_encode_float(0.5f); }, std::nullopt, 0.5f, 0.5, std::nullopt},
      {"double", [] { return quarn_encode_double(0.1); }, std::nullopt, std::nullopt, 0.1,
       std::nullopt},
      {"string", [] { return quarn_encode_string("7"); }, std::nullopt, std::nullopt, std::nullopt,
       "7"},
      {"vec3", [] { return quarn_fvec3_create(1, 2, 3); }, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {"callback", [] { return quarn_swiftcallback_create(); }, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt},
  };
  const int64_t baseline = quarn_debug_live_object_count();
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    CoreHandle value = c.make();
    const Decoded got = decode(value);
    EXPECT_EQ(got.as_int, c.as_int);
    EXPECT_EQ(got.as_float, c.as_float);
    EXPECT_EQ(got.as_double, c.as_double);
    EXPECT_EQ(got.as_string, c.as_string);
    quarn_handle_release(value);
  }
  EXPECT_EQ(quarn_debug_live_object_count(), baseline);
}

TEST(CoreValues, NullDecodesAsNothingWithALastError) {
  const Decoded got = decode(nullptr);
  // Tests whether each optional holds something, so even a decoded 0 would fail here.
  EXPECT_FALSE(got.as_int || got.as_float || got.as_double || got.as_string);
  // decode() tries the string decoder last, so its message is the one that remains.
  EXPECT_STREQ(quarn_get_last_error(), "quarn_try_decode_string: null handle");
}

TEST(CoreValues, AStringValueKeepsItsOwnCopyOfTheText) {
  char text[] = "hello, world";
  CoreHandle value = quarn_encode_string(text);
  // Both texts are 12 characters long, so the copy and its terminator fit the array exactly.
  std::strcpy(text, "overwritten!");
  const char* decoded = quarn_try_decode_string(value);
  EXPECT_STREQ(decoded, "hello, world");
  // Compares addresses, not characters.
  EXPECT_EQ(quarn_try_decode_string(value), decoded);  // the value's own text, not a copy
  quarn_handle_release(value);

  // Empty text is a real value that decodes to a non-null "", whereas null text yields no handle,
  // hence nothing to release.
  CoreHandle empty = quarn_encode_string("");
  EXPECT_STREQ(quarn_try_decode_string(empty), "");
  quarn_handle_release(empty);
  EXPECT_EQ(quarn_encode_string(nullptr), nullptr);
  EXPECT_STREQ(quarn_get_last_error(), "quarn_encode_string: null text");
}

}  // namespace
