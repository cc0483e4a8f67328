# Read by cpack before it writes a package.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
    # Without dpkg-shlibdeps CPack only prints a note and writes a package with no Depends at all:
    # it installs anywhere and then cannot start for want of Qt. Stop instead.
    find_program(VELUMOR_SHLIBDEPS dpkg-shlibdeps)
    find_program(VELUMOR_FILE file)
    if(NOT VELUMOR_SHLIBDEPS OR NOT VELUMOR_FILE)
        message(FATAL_ERROR "The Debian package needs dpkg-shlibdeps and file to declare its "
                            "dependencies: sudo apt-get install dpkg-dev file")
    endif()
endif()
