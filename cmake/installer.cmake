# Copies the built plug-in bundles (LIRAO_BUNDLES) where Linux hosts look for them; run by
# `cmake --install`. Without a prefix (CMAKE_INSTALL_PREFIX empty) they go to the user's own
# ~/.vst3 and ~/.lv2, otherwise to PREFIX/lib/vst3 and PREFIX/lib/lv2. The factory presets'
# .vstpreset files (LIRAO_PRESETS_VST3) go where VST3 hosts look for a maker's presets:
# ~/.vst3/presets/Belvoro/Lirao, or PREFIX/share/vst3/presets/Belvoro/Lirao; the LV2 presets
# are inside the LV2 bundle. DESTDIR is honoured.

if(CMAKE_INSTALL_PREFIX STREQUAL "")
    if(NOT IS_ABSOLUTE "$ENV{HOME}")
        message(FATAL_ERROR "HOME is not an absolute path (\"$ENV{HOME}\"): give an installation prefix instead")
    endif()
    set(lirao_dossier_vst3 "$ENV{HOME}/.vst3")
    set(lirao_dossier_lv2 "$ENV{HOME}/.lv2")
    set(lirao_dossier_presets "$ENV{HOME}/.vst3/presets/Belvoro/Lirao")
elseif(IS_ABSOLUTE "${CMAKE_INSTALL_PREFIX}")
    set(lirao_dossier_vst3 "${CMAKE_INSTALL_PREFIX}/lib/vst3")
    set(lirao_dossier_lv2 "${CMAKE_INSTALL_PREFIX}/lib/lv2")
    set(lirao_dossier_presets "${CMAKE_INSTALL_PREFIX}/share/vst3/presets/Belvoro/Lirao")
else()
    message(FATAL_ERROR "the installation prefix must be an absolute path: ${CMAKE_INSTALL_PREFIX}")
endif()

foreach(lirao_bundle IN LISTS LIRAO_BUNDLES)
    cmake_path(NORMAL_PATH lirao_bundle)
    string(REGEX REPLACE "/$" "" lirao_bundle "${lirao_bundle}") # "Lirao.vst3/" after "/../.."
    cmake_path(GET lirao_bundle FILENAME lirao_nom)
    cmake_path(GET lirao_bundle EXTENSION LAST_ONLY lirao_extension)
    if(lirao_extension STREQUAL ".vst3")
        set(lirao_dossier "$ENV{DESTDIR}${lirao_dossier_vst3}")
    elseif(lirao_extension STREQUAL ".lv2")
        set(lirao_dossier "$ENV{DESTDIR}${lirao_dossier_lv2}")
    else()
        message(FATAL_ERROR "not a plug-in bundle: ${lirao_bundle}")
    endif()
    if(NOT IS_DIRECTORY "${lirao_bundle}")
        message(FATAL_ERROR "${lirao_nom} is not built yet (${lirao_bundle}): build the project first")
    endif()

    # The old bundle goes first: files it had and the new one lacks must not stay behind.
    set(lirao_cible "${lirao_dossier}/${lirao_nom}")
    file(REMOVE_RECURSE "${lirao_cible}")
    file(COPY "${lirao_bundle}" DESTINATION "${lirao_dossier}" USE_SOURCE_PERMISSIONS)
    if(CMAKE_INSTALL_DO_STRIP)
        # A package's install (cpack, `cmake --install --strip`) strips the modules as Debian
        # does shared objects, and leaves them without the executable bit.
        file(GLOB_RECURSE lirao_modules "${lirao_cible}/*.so")
        foreach(lirao_module IN LISTS lirao_modules)
            execute_process(COMMAND "${LIRAO_STRIP}" --strip-unneeded --remove-section=.comment --remove-section=.note
                                    "${lirao_module}" COMMAND_ERROR_IS_FATAL ANY)
            file(CHMOD "${lirao_module}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        endforeach()
    endif()
    file(GLOB_RECURSE lirao_fichiers "${lirao_cible}/*")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${lirao_fichiers})
    message(STATUS "Installed ${lirao_cible}")
endforeach()

# The presets' folder is Lirao's own: an older table's files go with it.
if(DEFINED LIRAO_PRESETS_VST3)
    file(GLOB lirao_presets "${LIRAO_PRESETS_VST3}/*.vstpreset")
    if(NOT lirao_presets)
        message(FATAL_ERROR "the presets are not built yet (${LIRAO_PRESETS_VST3}): build the project first")
    endif()
    set(lirao_cible "$ENV{DESTDIR}${lirao_dossier_presets}")
    file(REMOVE_RECURSE "${lirao_cible}")
    file(COPY ${lirao_presets} DESTINATION "${lirao_cible}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(GLOB lirao_fichiers "${lirao_cible}/*")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${lirao_fichiers})
    message(STATUS "Installed ${lirao_cible}")
endif()
