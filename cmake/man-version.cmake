# SPDX-License-Identifier: GPL-3.0-or-later
# Copies the manual page with the version of CHANGELOG in its .TH line:
#   cmake -DIN=tervu12.1 -DOUT=build/man/tervu12.1 -DVERSION=1.0.0 -P man-version.cmake
file(READ "${IN}" page)
string(REGEX REPLACE "(\n\\.TH [^\n]*\"tervu12 )[^\"]*\"" "\\1${VERSION}\"" page "\n${page}")
string(SUBSTRING "${page}" 1 -1 page)
file(WRITE "${OUT}" "${page}")
