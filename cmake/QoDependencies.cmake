# The libraries every build needs; all come from Debian 12 (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt 9 REQUIRED)
find_package(tl-expected 1.0 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium>=1.0.18)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc>=72)
# The launcher's window, its tray and desktop services.
find_package(SDL2 2.26 REQUIRED)
find_package(OpenGL REQUIRED)
find_package(sdbus-c++ 1.2 REQUIRED)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui>=1.86)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
# The window's text: HarfBuzz shapes over FreeType's faces.
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz>=6)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
# The window's images from outside: PNG, JPEG and SVG (librsvg brings cairo;
# libxml2 reads an SVG's element tree before librsvg renders it).
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng>=1.6)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0>=2.52)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)

if(QO_BUILD_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
endif()
if(QO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
