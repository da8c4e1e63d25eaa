# The changelog's latest heading names the project's version: "## <version>", as in
# "## 0.1.0 (unreleased)" or "## 0.1.0 (2026-12-18)".
#   cmake -DVERSION=<project version> -DCHANGELOG=<CHANGELOG.md> -P check-changelog-version.cmake

file (STRINGS "${CHANGELOG}" headings REGEX "^## ")

if (NOT headings)
    message (FATAL_ERROR "${CHANGELOG} has no heading of a version.")
endif()

list (GET headings 0 latest)

if (NOT latest MATCHES "^## ${VERSION}( |$)")
    message (FATAL_ERROR "The changelog's latest heading is \"${latest}\", not version ${VERSION}.")
endif()
