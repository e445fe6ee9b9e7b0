// SPDX-License-Identifier: MIT
// Every list of the value kinds in the docs, the headers' comments and the messages names the
// kinds of detail::ValueKinds, so that a row added to or dropped from the table fails here
// until each place says so. A list sits between markers that say which kinds it names:
//
//   <!-- kinds: SET --> ... <!-- /kinds -->    in Markdown and in comments
//   /* kinds: SET */ "..." /* /kinds */         around a message's string literals
//
// SET is `all` (every row, in the table's order), `encoded` (the rows the core encodes),
// `numbers`, `refused` (types that must be no kind), or `count all|encoded|numbers|shapes`
// around a number (how many kinds, or callable shapes). Outside markers, three or more
// kinds in one list, or a number of kinds or shapes in words, fail as unmarked.

#include <QuarnCore/detail/CallableTraits.hpp>
#include <QuarnCore/detail/ValueKinds.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace quarn::detail {
namespace {

struct Row {
  std::string name;      // as messages show it
  std::string coreName;  // the core's type name without its namespace; empty for objects
  bool encoded;
  bool number;
};

std::string lastComponent(const std::string& name) {
  const std::size_t at = name.rfind("::");
  return at == std::string::npos ? name : name.substr(at + 2);
}

template <class... K>
std::vector<Row> rowsOf(TypeList<K...>) {
  return {Row{K::kName, K::kCoreTypeName != nullptr ? lastComponent(K::kCoreTypeName) : "",
              CoreEncodedKind<K>, std::is_arithmetic_v<typename K::Type>}...};
}

// What the table says, and the words that name each row.
struct Table {
  std::vector<Row> rows = rowsOf(ValueKinds{});
  std::size_t shapes = countOf(AcceptedParameters{});
  std::map<std::string, std::string> words;  // word -> row name

  Table() {
    for (const Row& row : rows) {
      words[row.name] = row.name;
      if (!row.coreName.empty()) words[row.coreName] = row.name;
    }
    // The prose's other words for some rows, where the table has those rows.
    const std::map<std::string, std::string> aliases{
        {"std::int64_t", "int64"}, {"integer", "int64"},  {"integers", "int64"},
        {"std::string", "string"}, {"strings", "string"}, {"object", "QuarnObject"},
        {"objects", "QuarnObject"}};
    for (const auto& [word, row] : aliases) {
      if (words.contains(row)) words[word] = row;
    }
  }

  std::vector<std::string> set(const std::string& name) const {
    std::vector<std::string> names;
    for (const Row& row : rows) {
      if (name == "all" || (name == "encoded" && row.encoded) || (name == "numbers" && row.number))
        names.push_back(row.name);
    }
    return names;
  }

  // The row a word names: the word itself, or its last component (quarn::value::Int).
  std::optional<std::string> rowOf(const std::string& word) const {
    for (const std::string& w : {word, lastComponent(word)}) {
      if (auto it = words.find(w); it != words.end()) return it->second;
    }
    return std::nullopt;
  }
  // A row's own name or core name, without the prose's other words.
  bool isKindName(const std::string& word) const {
    return std::any_of(rows.begin(), rows.end(), [&](const Row& row) {
      return word == row.name || (!row.coreName.empty() && lastComponent(word) == row.coreName);
    });
  }
};

const Table& table() {
  static const Table kTable;
  return kTable;
}

constexpr char kCode = '\x01';

// The prose of a file, every other character blanked, newlines kept, so that an offset is
// still on its line: Markdown without its fenced code; of C++ and Python, the comments and
// string literals.
std::string markdownProse(std::string text) {
  bool inCode = false;
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    const std::size_t first = std::min(text.find_first_not_of(' ', lineStart), lineEnd);
    const bool fence = text.compare(first, 3, "```") == 0;
    if (fence || inCode) std::fill(text.begin() + lineStart, text.begin() + lineEnd, ' ');
    if (fence) inCode = !inCode;
    lineStart = lineEnd + 1;
  }
  return text;
}

std::string sourceProse(const std::string& text, bool python) {
  // Code becomes a character no list word is, so that two literals with code between them
  // are no list; whitespace stays, so that literals in a row (or comment lines) are one.
  std::string prose(text.size(), kCode);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::isspace(static_cast<unsigned char>(text[i])) != 0) prose[i] = text[i];
  }
  auto keep = [&](std::size_t from, std::size_t to) {
    std::copy(text.begin() + from, text.begin() + to, prose.begin() + from);
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest(text.data() + i, text.size() - i);
    auto until = [&](std::string_view end, std::size_t start) {
      const std::size_t at = text.find(end, start);
      return at == std::string::npos ? text.size() : at;
    };
    if (!python && (rest.starts_with("//") || rest.starts_with("/*"))) {
      const bool line = rest[1] == '/';
      const std::size_t end = line ? until("\n", i) : until("*/", i + 2);
      // A block comment keeps its delimiters, which a marker needs.
      const std::size_t next = line ? end : std::min(end + 2, text.size());
      keep(i, next);
      // A line comment's slashes (`///` too) are its leader, not its text.
      for (std::size_t slash = i; line && slash < next && text[slash] == '/'; ++slash) {
        prose[slash] = ' ';
      }
      i = next;
    } else if (python && rest.starts_with('#')) {
      const std::size_t end = until("\n", i);
      keep(i + 1, end);
      prose[i] = ' ';
      i = end;
    } else if (python && rest.starts_with(R"(""")")) {
      const std::size_t end = until(R"(""")", i + 3);
      keep(i + 3, end);
      prose.replace(i, 3, "   ");
      if (end < text.size()) prose.replace(end, 3, "   ");
      i = end + 3;
    } else if (rest.starts_with('"') && !(i > 0 && text[i - 1] == '\'')) {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"' && text[end] != '\n') {
        end += text[end] == '\\' ? 2 : 1;
      }
      keep(i + 1, std::min(end, text.size()));
      prose[i] = ' ';
      if (end < text.size()) prose[end] = ' ';
      i = end + 1;
    } else {
      ++i;
    }
  }
  return prose;
}

struct Finding {
  std::size_t offset;
  std::string what;
};

struct Word {
  std::size_t begin, end;
  std::string row;
};

bool startsName(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool inName(char c) { return startsName(c) || std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The names in text, qualified ones (std::int64_t) whole, with where each begins.
std::vector<std::pair<std::size_t, std::string>> namesIn(std::string_view text) {
  std::vector<std::pair<std::size_t, std::string>> names;
  for (std::size_t i = 0; i < text.size();) {
    if (!startsName(text[i]) || (i > 0 && inName(text[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (true) {
      while (end < text.size() && inName(text[end])) ++end;
      if (end + 2 < text.size() && text.substr(end, 2) == "::" && startsName(text[end + 2])) {
        end += 2;
      } else {
        break;
      }
    }
    names.emplace_back(i, std::string(text.substr(i, end - i)));
    i = end;
  }
  return names;
}

std::vector<Word> kindWords(const std::string& text, std::size_t from, std::size_t to) {
  std::vector<Word> found;
  for (const auto& [at, name] : namesIn(std::string_view(text).substr(from, to - from))) {
    if (auto row = table().rowOf(name)) found.push_back({from + at, from + at + name.size(), *row});
  }
  return found;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return "{" + text + "}";
}

std::optional<std::size_t> numberIn(std::string text) {
  static const std::vector<std::string> kWords{"zero", "one",    "two",   "three", "four",
                                               "five", "six",    "seven", "eight", "nine",
                                               "ten",  "eleven", "twelve"};
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n'; }),
             text.end());
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (auto it = std::find(kWords.begin(), kWords.end(), text); it != kWords.end())
    return static_cast<std::size_t>(it - kWords.begin());
  if (!text.empty() &&
      std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
    return std::stoul(text);
  return std::nullopt;
}

// One marked list against the table.
std::optional<std::string> checkMarked(const std::string& set, const std::string& list) {
  if (set.starts_with("count ")) {
    const std::string of = set.substr(6);
    const std::size_t expected = of == "shapes" ? table().shapes : table().set(of).size();
    const auto number = numberIn(list);
    if (number == expected) return std::nullopt;
    return "counts " + of + " as '" + list + "', the table gives " + std::to_string(expected);
  }
  std::vector<std::string> named;
  std::vector<std::string> kinds;
  for (const Word& word : kindWords(list, 0, list.size())) {
    if (named.empty() || named.back() != word.row) named.push_back(word.row);
    if (table().isKindName(list.substr(word.begin, word.end - word.begin)))
      kinds.push_back(word.row);
  }
  if (set == "refused") {
    if (kinds.empty()) return std::nullopt;
    return "refuses " + joined(kinds) + ", which the table has as kinds";
  }
  if (set != "all" && set != "encoded" && set != "numbers") return "no such set: '" + set + "'";
  const std::vector<std::string> expected = table().set(set);
  if (named == expected) return std::nullopt;
  return "lists " + set + " as " + joined(named) + ", the table's are " + joined(expected);
}

// Three or more kinds, each after the last with only list words between them.
bool isListGap(std::string gap) {
  // An aside in parentheses, such as "(within the signed 32-bit range)", is skipped.
  for (std::size_t open = gap.find('('); open != std::string::npos; open = gap.find('(', open)) {
    const std::size_t close = gap.find_first_of("()", open + 1);
    if (close == std::string::npos || gap[close] != ')' || close - open > 41) break;
    gap.replace(open, close - open + 1, " ");
  }
  static const std::vector<std::string> kListWords{"or", "and", "then", "else",           "nor",
                                                   "a",  "an",  "to",   "std::shared_ptr"};
  const auto names = namesIn(gap);
  std::size_t covered = 0;
  for (const auto& [at, name] : names) {
    if (std::find(kListWords.begin(), kListWords.end(), name) == kListWords.end()) return false;
    covered += name.size();
  }
  const std::string_view kPunctuation = " \t\r\n,;`'\"*/\\<>";
  return static_cast<std::size_t>(std::count_if(gap.begin(), gap.end(), [&](char c) {
           return kPunctuation.find(c) != std::string_view::npos;
         })) == gap.size() - covered;
}

std::vector<Finding> unmarked(const std::string& text) {
  std::vector<Finding> findings;
  const std::vector<Word> words = kindWords(text, 0, text.size());
  for (std::size_t first = 0; first < words.size();) {
    std::size_t last = first;
    while (last + 1 < words.size() &&
           isListGap(text.substr(words[last].end, words[last + 1].begin - words[last].end))) {
      ++last;
    }
    std::vector<std::string> rows;
    for (std::size_t i = first; i <= last; ++i) {
      if (std::find(rows.begin(), rows.end(), words[i].row) == rows.end())
        rows.push_back(words[i].row);
    }
    if (rows.size() >= 3) {
      findings.push_back(
          {words[first].begin, "lists the kinds " + joined(rows) + " without a kinds marker"});
    }
    first = last + 1;
  }
  // "nine shapes", "five value kinds", "none of the four": words apart by white space only.
  const auto names = namesIn(text);
  auto word = [&](std::size_t i) {
    std::string lower = i < names.size() ? names[i].second : "";
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
  };
  auto adjacent = [&](std::size_t i) {
    if (i + 1 >= names.size()) return false;
    const std::size_t end = names[i].first + names[i].second.size();
    return text.find_first_not_of(" \t\r\n", end) == names[i + 1].first;
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto number = numberIn(word(i));
    const bool value = word(i + 1) == "value" && adjacent(i + 1);
    const std::string counted = word(value ? i + 2 : i + 1);
    const bool counts = number >= 2 && adjacent(i) && (counted == "kinds" || counted == "shapes");
    const bool noneOf = word(i) == "none" && word(i + 1) == "of" && word(i + 2) == "the" &&
                        adjacent(i) && adjacent(i + 1) && adjacent(i + 2) &&
                        numberIn(word(i + 3)) >= 2;
    if (counts || noneOf) {
      const auto& last = names[i + (noneOf ? 3 : value ? 2 : 1)];
      const std::size_t begin = names[i].first;
      findings.push_back({begin, "counts '" +
                                     text.substr(begin, last.first + last.second.size() - begin) +
                                     "' without a kinds marker"});
    }
  }
  return findings;
}

// A marker: `<!--` or `/*`, then `kinds: SET` or `/kinds`, then `-->` or `*/`.
struct Marker {
  std::size_t begin, end;
  std::string set;  // empty for the closing one
};

std::optional<Marker> markerFrom(const std::string& text, std::size_t from) {
  for (std::size_t at = text.find_first_of("</", from); at != std::string::npos;
       at = text.find_first_of("</", at + 1)) {
    const bool html = text.compare(at, 4, "<!--") == 0;
    if (!html && text.compare(at, 2, "/*") != 0) continue;
    const std::string_view closer = html ? "-->" : "*/";
    const std::size_t word =
        std::min(text.find_first_not_of(' ', at + (html ? 4 : 2)), text.size());
    const std::size_t end = text.find(closer, word);
    if (end == std::string::npos) continue;
    std::string inside = text.substr(word, end - word);
    inside.erase(inside.find_last_not_of(' ') + 1);
    if (inside == "/kinds") return Marker{at, end + closer.size(), ""};
    if (!inside.starts_with("kinds:")) continue;
    const std::size_t set = inside.find_first_not_of(' ', 6);
    if (set == std::string::npos) continue;
    return Marker{at, end + closer.size(), inside.substr(set)};
  }
  return std::nullopt;
}

// Every marked list checked, then blanked, and what is left searched for unmarked ones.
std::vector<Finding> check(std::string text) {
  std::vector<Finding> findings;
  std::size_t from = 0;
  while (const auto open = markerFrom(text, from)) {
    const std::size_t begin = open->begin;
    const std::optional<Marker> close = markerFrom(text, open->end);
    if (open->set.empty() || !close || !close->set.empty()) {
      findings.push_back({begin, open->set.empty() ? "a closing kinds marker that nothing opens"
                                                   : "a kinds marker that nothing closes"});
      break;
    }
    const std::size_t end = close->end;
    if (auto wrong = checkMarked(open->set, text.substr(open->end, close->begin - open->end)))
      findings.push_back({begin, *wrong});
    std::replace_if(
        text.begin() + begin, text.begin() + end, [](char c) { return c != '\n'; }, ' ');
    from = end;
  }
  for (Finding& finding : unmarked(text)) findings.push_back(std::move(finding));
  return findings;
}

std::string prose(const std::filesystem::path& file, const std::string& text) {
  const std::string ext = file.extension().string();
  if (ext == ".md") return markdownProse(text);
  return sourceProse(text, ext == ".py");
}

// The fixtures show each way a list can be stale, against the table as it is.
TEST(ValueKindsDocs, StaleAndUnmarkedListsAreFound) {
  const std::vector<std::string> all = table().set("all");
  std::string allText;
  for (const std::string& name : all) allText += (allText.empty() ? "" : ", ") + name;
  const std::string shapes = std::to_string(table().shapes);
  struct Case {
    std::string text;
    std::size_t findings;
  };
  const std::vector<Case> cases{
      {"<!-- kinds: all -->" + allText + "<!-- /kinds -->", 0},
      {"<!-- kinds: all -->" + allText.substr(0, allText.rfind(',')) + "<!-- /kinds -->", 1},
      {"<!-- kinds: numbers -->`std::int64_t`, `float` or `double`<!-- /kinds -->",
       table().set("numbers") == std::vector<std::string>{"int64", "float", "double"} ? 0u : 1u},
      {"<!-- kinds: refused -->a 32-bit integer, bool or a character<!-- /kinds -->",
       table().isKindName("bool") ? 1u : 0u},
      {"<!-- kinds: refused -->" + all.front() + "<!-- /kinds -->", 1},
      {"<!-- kinds: count shapes -->" + shapes + "<!-- /kinds -->", 0},
      {"<!-- kinds: count shapes -->" + std::to_string(table().shapes + 1) + "<!-- /kinds -->", 1},
      {"<!-- kinds: some -->" + allText + "<!-- /kinds -->", 1},
      {"<!-- kinds: all -->" + allText, 2},  // unclosed, and so unmarked
      {"takes an integer, a float or a `double` (as it is)", 1},
      {"takes an integer (within range),\n  a float, or else a `double`", 1},
      {"a float or a double", 0},
      {"a float. A string, a double", 0},
      {"one of the nine shapes", 1},
      {"it decodes as none of the four", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(check(c.text).size(), c.findings);
  }
  // Only comments and string literals count in a source; code is derived from the table.
  EXPECT_EQ(check(sourceProse("f(std::int64_t, float, double);  // none\n", false)).size(), 0u);
  EXPECT_EQ(check(sourceProse("a = \"int64\"; b = \"float\"; c = \"double\";", false)).size(), 0u);
  EXPECT_EQ(check(sourceProse("m(\"int64, \"\n  \"float, double\");", false)).size(), 1u);
  EXPECT_EQ(check(sourceProse("g();  // an integer, float or double\n", false)).size(), 1u);
  EXPECT_EQ(check(sourceProse("/// one of the nine\n/// shapes\n", false)).size(), 1u);
  EXPECT_EQ(
      check(sourceProse("h(/* kinds: numbers */ \"int64, float\" /* /kinds */);", false)).size(),
      table().set("numbers").size() == 2 ? 0u : 1u);
  EXPECT_EQ(check(markdownProse("```\nf(std::int64_t, float, double);\n```\n")).size(), 0u);
}

TEST(ValueKindsDocs, EveryListOfKindsNamesTheTablesKinds) {
  const std::filesystem::path root = QUARN_SOURCE_DIR;
  std::vector<std::filesystem::path> files{root / "README.md", root / "CONTRIBUTING.md"};
  const std::map<std::string, std::vector<std::string>> trees{
      {"docs", {".md"}},     {"binding", {".hpp", ".cpp", ".in"}}, {"examples", {".hpp", ".cpp"}},
      {"debugger", {".py"}}, {"tests/model", {".hpp", ".cpp"}},    {"tests/compile_fail", {".cpp"}},
  };
  for (const auto& [tree, extensions] : trees) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / tree)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() &&
          std::find(extensions.begin(), extensions.end(), ext) != extensions.end())
        files.push_back(entry.path());
    }
  }
  std::size_t scanned = 0;
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    for (const Finding& finding : check(prose(file, text))) {
      const auto line = std::count(text.begin(), text.begin() + finding.offset, '\n') + 1;
      ADD_FAILURE() << std::filesystem::relative(file, root).string() << ":" << line << ": "
                    << finding.what;
    }
    ++scanned;
  }
  EXPECT_GT(scanned, 50u);
}

}  // namespace
}  // namespace quarn::detail
