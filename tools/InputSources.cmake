# SPDX-License-Identifier: GPL-3.0-or-later
# The input side of kvel-analyze (what a file or stream is, and its samples), shared with the
# fuzz build, which reads inputs without the rest of the tool.
set(KVEL_INPUT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ByteInput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DecodingSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InputKind.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OggPages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RawSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SampleSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SoundFileSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SoundView.cpp)
pkg_check_modules(MAGIC REQUIRED IMPORTED_TARGET libmagic)
pkg_check_modules(OGG REQUIRED IMPORTED_TARGET ogg)
set(KVEL_INPUT_LIBS PkgConfig::SNDFILE PkgConfig::SOXR PkgConfig::MAGIC PkgConfig::OGG)
