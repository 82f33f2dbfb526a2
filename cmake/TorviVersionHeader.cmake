# Run at build time (cmake -P): writes tools/apps/version.h with the project's version and, when the
# sources are a git checkout, `git describe` of it. The file is rewritten only when its text
# changes, so a build after a commit relinks the tools and nothing else.
#   -DVERSION=0.1 -DSOURCE_DIR=... -DOUTPUT=.../tools/apps/version.h [-DGIT=/usr/bin/git]
set(text "torvi ${VERSION}")
if(GIT AND EXISTS ${SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} describe --always --dirty --abbrev=12
                  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND described)
    string(APPEND text " (${described})")
  endif()
endif()
set(content "// Made by cmake/TorviVersionHeader.cmake at build time.
#pragma once
inline constexpr const char* kTorviVersion = \"${VERSION}\";
inline constexpr const char* kTorviVersionText = \"${text}\";
")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
