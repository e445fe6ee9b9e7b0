// SPDX-License-Identifier: MIT
#include "TypeName.hpp"

#include <cxxabi.h>

#include <cstddef>
#include <cstdlib>
#include <string_view>

namespace quarn::detail {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// '$' appears in Clang's names for closure types with internal linkage ("$_3").
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_' || c == '$';
}

// The start of the bracketed group that ends at text[close].
std::size_t openingOf(std::string_view text, std::size_t close) {
  char const closer = text[close];
  char const opener = closer == ')' ? '(' : closer == '>' ? '<' : '{';
  int depth = 0;
  for (std::size_t i = close + 1; i-- > 0;) {
    if (text[i] == closer) {
      ++depth;
    } else if (text[i] == opener && --depth == 0) {
      return i;
    }
  }
  return 0;
}

// The scope that ends `text`: a name, with any template arguments, parameter list and
// " const" of a function it is local to, or a bracketed group such as
// "(anonymous namespace)" or "{lambda()#1}".
std::size_t scopeStart(std::string_view text) {
  std::size_t j = text.size();
  while (j > 0) {
    char const c = text[j - 1];
    if (c == ')' || c == '>' || c == '}') {
      j = openingOf(text, j - 1);
    } else if (isNameChar(c) || (c == ' ' && j >= 2 && text[j - 2] == ')')) {
      --j;  // a name's character, or the space in "f() const::"
    } else {
      break;
    }
  }
  return j;
}

// Closure types read "{lambda(int)#3}" (GCC) or "$_3" (Clang, internal linkage) once
// demangled; a person reads "lambda".
void nameClosures(std::string& text) {
  constexpr std::string_view kClosure = "{lambda(";
  for (std::size_t at = text.find(kClosure); at != std::string::npos;
       at = text.find(kClosure, at)) {
    int depth = 0;
    std::size_t end = at;
    for (; end < text.size(); ++end) {
      depth += text[end] == '{' ? 1 : text[end] == '}' ? -1 : 0;
      if (depth == 0) {
        break;
      }
    }
    text.replace(at, end + 1 - at, "lambda");
  }
  for (std::size_t at = text.find("$_"); at != std::string::npos; at = text.find("$_", at)) {
    std::size_t end = at + 2;
    while (end < text.size() && isDigit(text[end])) {
      ++end;
    }
    text.replace(at, end - at, "lambda");
  }
}

}  // namespace

std::string shortTypeName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string const full = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);

  std::string result;
  for (std::size_t i = 0; i < full.size(); ++i) {
    if (full.compare(i, 2, "::") == 0) {
      result.resize(scopeStart(result));
      ++i;
      continue;
    }
    result.push_back(full[i]);
  }
  nameClosures(result);
  return result;
}

}  // namespace quarn::detail
