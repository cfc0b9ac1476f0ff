# SPDX-License-Identifier: GPL-3.0-or-later
# The layers, enforced by the build. Includes name a folder from the top of the tree
# ("sound/Capture.h"); a library offers exactly one folder, through an include directory of its
# own in the build tree that holds a single link to it. A target sees a folder only when it links
# the library that offers it (or offers the folder itself), so an include against the direction of
# the layers fails to build; tests/layers checks that it does.
#
# kvel_offer(TARGET PUBLIC|PRIVATE|INTERFACE FOLDER): TARGET offers FOLDER (relative to the top).
function(kvel_offer target scope folder)
  set(root ${PROJECT_BINARY_DIR}/offered/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} ${scope} ${root})
endfunction()
