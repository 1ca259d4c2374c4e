# The Debian package behind `./build.sh package` (`cpack` in the build tree): both bundles in
# /usr/lib/vst3 and /usr/lib/lv2, lirao-render in /usr/bin with its manual page, and the
# documentation in /usr/share/doc/lirao. What only the package installs is the `paquet`
# component, left out of a plain `cmake --install` (`./build.sh install` installs the bundles).

set(lirao_paquet "${CMAKE_BINARY_DIR}/paquet")

# The manual page is made from lirao-render's own --help, so the two never disagree.
find_program(LIRAO_HELP2MAN help2man)
if(LIRAO_HELP2MAN)
    add_custom_command(OUTPUT "${lirao_paquet}/lirao-render.1.gz"
        COMMAND "${LIRAO_HELP2MAN}" --no-info --version-string=${PROJECT_VERSION}
                --name "corrects the pitch of sung voices in WAV files through the Lirao plug-in"
                --output "${lirao_paquet}/lirao-render.1" "$<TARGET_FILE:lirao-render>"
        COMMAND gzip -9nf "${lirao_paquet}/lirao-render.1"
        DEPENDS lirao-render
        VERBATIM)
    add_custom_target(lirao_manuel ALL DEPENDS "${lirao_paquet}/lirao-render.1.gz")
    install(FILES "${lirao_paquet}/lirao-render.1.gz" DESTINATION share/man/man1 COMPONENT paquet EXCLUDE_FROM_ALL)
else()
    install(CODE "message(FATAL_ERROR \"the package needs help2man for lirao-render's manual page\")"
            COMPONENT paquet EXCLUDE_FROM_ALL)
endif()

install(TARGETS lirao-render RUNTIME DESTINATION bin COMPONENT paquet EXCLUDE_FROM_ALL)
# CMake's own strip leaves the compiler's notes, which Debian's strip removes too.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
                  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/lirao-render\" COMMAND_ERROR_IS_FATAL ANY)
              endif()"
        COMPONENT paquet EXCLUDE_FROM_ALL)

# The copyright file in Debian's machine-readable format and the changelog, dated from
# SOURCE_DATE_EPOCH when it is set so that two builds of one commit give the same package.
string(TIMESTAMP lirao_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP lirao_annee "%Y" UTC)
configure_file("${CMAKE_CURRENT_LIST_DIR}/paquet/copyright.in" "${lirao_paquet}/copyright" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/paquet/changelog.in" "${lirao_paquet}/changelog" @ONLY)
add_custom_command(OUTPUT "${lirao_paquet}/changelog.gz"
    COMMAND gzip -9nkf "${lirao_paquet}/changelog"
    DEPENDS "${lirao_paquet}/changelog"
    VERBATIM)
add_custom_target(lirao_journal ALL DEPENDS "${lirao_paquet}/changelog.gz")
install(FILES README.md "${lirao_paquet}/copyright" "${lirao_paquet}/changelog.gz"
        DESTINATION share/doc/lirao COMPONENT paquet EXCLUDE_FROM_ALL)

# The factory presets come with the bundles' install rule: the LV2 ones inside the LV2 bundle,
# the .vstpreset files in /usr/share/vst3/presets/Belvoro/Lirao, where VST3 hosts look.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lirao)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${LIRAO_FABRICANT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pitch correction for one sung voice (VST3 and LV2 plug-in)")
# CPack puts the summary above this as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Lirao tracks the sung pitch of a vocal track and glides it to the nearest
allowed note at the chosen retune speed, keeping or shifting the formants. The
allowed notes come from a key and scale, twelve note toggles, or MIDI notes
held on its input. Consonants, breaths and silence are left alone.
.
This package holds the VST3 and LV2 plug-ins and lirao-render, which corrects
WAV files through the VST3 plug-in from the command line, one take or a batch.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LIRAO_FABRICANT} <lirao@belvoro.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${LIRAO_SITE}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies are those of the binaries, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Stripped as Debian strips (the bundles in cmake/installer.cmake, which gets the tool's path).
set(CPACK_STRIP_FILES ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# One package from the bundles (the default component) and the rest.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified paquet)
include(CPack)
