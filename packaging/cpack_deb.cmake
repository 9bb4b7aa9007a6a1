# CPack settings of the Debian packages (one per install component). Shared-library dependencies
# come from dpkg-shlibdeps on the installed programs; the rest is declared here. In the
# descriptions, CPack indents the lines after the first; "." separates paragraphs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zephrahold)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zephrahold")
set(CPACK_PACKAGE_CONTACT "Zephrahold maintainers <maintainers@zephrahold.app>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://zephrahold.app")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL common server)
if(ZEPHRA_DESKTOP)
  list(APPEND CPACK_COMPONENTS_ALL desktop)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Component dependencies become "Depends: <package> (= <version>)".
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_COMMON_PACKAGE_NAME zephrahold-common)
set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_COMMON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_COMMON_DESCRIPTION "Zephrahold web dashboard
The web dashboard (HTML, CSS and JavaScript) that zephrahold-server and the
Zephrahold desktop app serve at their root address.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME zephrahold-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION web)
set(CPACK_COMPONENT_SERVER_DEPENDS common)
# libcurl4 and libarchive13 are opened at run time (src/net/curl_library.cpp,
# src/backup/archive_library.cpp), so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS
  "adduser, init-system-helpers (>= 1.54~), libcurl4, libarchive13")
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "ffmpeg, yt-dlp, avahi-utils")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${ZEPHRA_PACKAGING_DIR}/debian/server/postinst
  ${ZEPHRA_PACKAGING_DIR}/debian/server/prerm
  ${ZEPHRA_PACKAGING_DIR}/debian/server/postrm)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "self-hosted idea-capture server
Zephrahold keeps notes, links, voice memos and videos as Markdown drafts and
serves them over an HTTP/JSON API and a web dashboard. Linked media is
downloaded with yt-dlp, converted with ffmpeg and transcribed; drafts are
tagged, scored, promoted, shared with user accounts and kept in step with
paired servers.
.
The package runs the server as the systemd service zephrahold-server with
its own system user and the application directory /var/lib/zephrahold; a
user unit of the same name runs it in a desktop session.")

if(ZEPHRA_DESKTOP)
  set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME zephrahold)
  set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION utils)
  set(CPACK_COMPONENT_DESKTOP_DEPENDS common)
  # Loaded at run time (the themes' fonts; libcurl by the in-process server), so dpkg-shlibdeps
  # cannot see them.
  set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS
    "fonts-material-design-icons-iconfont, fonts-opendyslexic, libcurl4, libarchive13")
  set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "ffmpeg, yt-dlp, avahi-utils")
  set(CPACK_COMPONENT_DESKTOP_DESCRIPTION "idea-capture desktop app (server or companion client)
The Zephrahold desktop app starts at a mode selector. Server mode runs the
Zephrahold server inside the app, with screens for its status, token, tools,
speech models, dashboard and developer log. Client mode connects to a
Zephrahold server, caches drafts, jobs and statistics and queues captures
while the server is unreachable.")
endif()

include(CPack)
