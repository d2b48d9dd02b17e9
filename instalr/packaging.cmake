# What `cmake --install build --prefix DIR` lays out, the tree that instalr installs from:
#   bin/      the server and the command-line tools
#   admin/    the companion programs, instalr, the registry seed files, the unit template, help pages
#   htdocs/ icons/ cgi-bin/ cgi-win/ cgi-dos/ logs/   the sample server root
#   docs/     the documentation (README.md, docs/*.md)
# and `cpack -G DEB` packs that tree into /usr/lib/portico, whose maintainer scripts run instalr.
# Every program is named here once; one that a build does not have yet is left out.
foreach(program kestrel32 portico-reg portico-admin portico-stats)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
  endif()
endforeach()
foreach(program setdesk spotdraw sitelens freshpage wordsift instalr)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION admin)
  endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/data/admin/ARVEL.INI ${CMAKE_SOURCE_DIR}/data/admin/QOR.INI
              ${CMAKE_SOURCE_DIR}/data/systemd/kestrel32.service
        DESTINATION admin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/help/ DESTINATION admin/help FILES_MATCHING PATTERN "*.html")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/site/ DESTINATION . USE_SOURCE_PERMISSIONS
        PATTERN ".gitkeep" EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION docs)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION docs FILES_MATCHING PATTERN "*.md")

# The Debian package: the tree above in /usr/lib/portico; installing it installs the suite into
# /opt/portico with instalr, removing it removes the service and the programs (keeping the registry and
# the site), purging deletes those too.
set(CPACK_PACKAGE_NAME portico)
set(CPACK_PACKAGE_VERSION 1.0.7)
set(CPACK_PACKAGE_VENDOR "Portico")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Web publishing suite: the kestrel32 HTTP/1.0 server and its companion programs")
set(CPACK_PACKAGE_CONTACT "Portico maintainers <portico@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr/lib/portico)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
                                       ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_GENERATOR DEB)
include(CPack)
