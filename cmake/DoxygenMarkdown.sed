# SPDX-License-Identifier: MIT
# Doxygen's view of the Markdown pages of docs/, which are written for a repository browser.
# Doxygen makes a page of each file, not an anchor of each heading, and knows no file outside
# its input: a link to a heading of another page leads to that page, a link to a heading of
# the same page, to a top-level file (README.md, CHANGELOG.md) or to a source file is kept as
# its text.
s/\[([^]]*)\]\(#[^)]*\)/\1/g
s/\[([^]]*)\]\((\.\.\/)+[A-Z][A-Za-z]*\.md[^)]*\)/\1/g
s/\[([^]]*)\]\((\.\.\/)+[^)]*\.(cpp|hpp|h|txt)\)/\1/g
s/\]\(([^)#]*\.md)#[^)]*\)/](\1)/g
