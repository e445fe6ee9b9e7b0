// SPDX-License-Identifier: MIT
// Encoded values: what each kind gives back as itself, and objects that are no values. Which
// other values a decoder accepts is each core's own.
#include "Cases.hpp"
#include "Kit.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>

namespace {

class C28_Encode : public kit::Balanced {};

TEST_F(C28_Encode, GivesANewValueWithOneReferenceAndItsOwnCopyOfTheText) {
  char text[] = "hello, world";
  CoreHandle values[] = {quarn_encode_int(1), quarn_encode_float(1), quarn_encode_double(1),
                         quarn_encode_string(text)};
  std::strcpy(text, "overwritten!");
  for (CoreHandle value : values) {
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(quarn_handle_use_count(value), 1);
  }
  EXPECT_STREQ(quarn_try_decode_string(values[3]), "hello, world");
  for (CoreHandle value : values) quarn_handle_release(value);
}

class C29_RoundTrip : public kit::Balanced {};

constexpr float kFloatInf = std::numeric_limits<float>::infinity();
constexpr double kDoubleInf = std::numeric_limits<double>::infinity();

// Bit for bit, so that negative zero is told from zero; a NaN matches any NaN.
template <class T>
bool same(T a, T b) {
  using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  if constexpr (std::is_integral_v<T>) {
    return a == b;
  } else {
    return std::isnan(a) ? std::isnan(b) : std::bit_cast<Bits>(a) == std::bit_cast<Bits>(b);
  }
}

// Each value encoded with `encode` decodes with `decode` as itself.
template <class T>
void expectRoundTrip(CoreHandle (*encode)(T), quarn_bool (*decode)(CoreHandle, T*),
                     std::initializer_list<T> values) {
  for (T v : values) {
    SCOPED_TRACE(v);
    CoreHandle value = encode(v);
    T out = 123;  // none of the values, so a decoder that writes nothing is caught
    EXPECT_TRUE(decode(value, &out) & 1u);
    EXPECT_TRUE(same(out, v)) << out;
    quarn_handle_release(value);
  }
}

TEST_F(C29_RoundTrip, EachKindDecodesAsItselfAndGivesBackWhatWasEncoded) {
  expectRoundTrip(
      quarn_encode_int, quarn_try_decode_int,
      {0, 1, -1, 7, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()});
  expectRoundTrip(quarn_encode_float, quarn_try_decode_float,
                  {0.5f, -0.0f, 1e-45f, std::numeric_limits<float>::max(), kFloatInf, -kFloatInf,
                   std::nanf("")});
  expectRoundTrip(quarn_encode_double, quarn_try_decode_double,
                  {0.1, -0.0, 5e-324, std::numeric_limits<double>::max(), kDoubleInf, -kDoubleInf,
                   std::nan("")});
  const std::string long_text(10000, 'x');
  for (const std::string& text : {std::string(), std::string("7"), std::string("hello, world"),
                                  std::string("gr\xc3\xbc\xc3\x9f"
                                              "e \xe2\x9c\x93"),
                                  long_text}) {
    SCOPED_TRACE(text.substr(0, 20));
    CoreHandle value = quarn_encode_string(text.c_str());
    const char* out = quarn_try_decode_string(value);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out), text);
    // The text is kept by its value: neither another value nor another decode, on this
    // thread or on one that has ended, replaces it.
    CoreHandle another = quarn_encode_string("another");
    EXPECT_STREQ(quarn_try_decode_string(another), "another");
    std::thread([&] { EXPECT_STREQ(quarn_try_decode_string(value), text.c_str()); }).join();
    quarn_handle_release(another);
    EXPECT_EQ(std::string(out), text);
    quarn_handle_release(value);
  }
}

class C30_Objects : public kit::Balanced {};

TEST_F(C30_Objects, AnObjectThatIsNoEncodedValueDecodesAsNothing) {
  for (const kit::KindCase& kind : kit::kKinds) {
    if (std::string(kind.type_name).rfind("quarn::value::", 0) == 0) continue;
    SCOPED_TRACE(kind.type_name);
    CoreHandle object = kind.make();
    int32_t i = 0;
    float f = 0;
    double d = 0;
    EXPECT_FALSE(quarn_try_decode_int(object, &i) & 1u);
    EXPECT_FALSE(quarn_try_decode_float(object, &f) & 1u);
    EXPECT_FALSE(quarn_try_decode_double(object, &d) & 1u);
    EXPECT_EQ(quarn_try_decode_string(object), nullptr);
    EXPECT_EQ(quarn_handle_use_count(object), 1);
    quarn_handle_release(object);
  }
}

}  // namespace
