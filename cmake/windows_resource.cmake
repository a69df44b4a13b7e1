# The Windows program's version resource (Explorer's Properties, Details):
# file and product version from project(VERSION), the product's name, its
# description from project(DESCRIPTION) and the copyright line of LICENSE,
# compiled by the toolchain's resource compiler (windres).
enable_language(RC)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_copyright REGEX "^Copyright " LIMIT_COUNT 1)
configure_file(${PROJECT_SOURCE_DIR}/packaging/version.rc.in ${PROJECT_BINARY_DIR}/version.rc @ONLY)
target_sources(v3upgrade PRIVATE ${PROJECT_BINARY_DIR}/version.rc)
