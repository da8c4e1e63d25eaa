# Where the shipped formats go on install, as Linux audio software goes: the VST3 bundle in
# <prefix>/lib/vst3, the LV2 bundle in <prefix>/lib/lv2, the Standalone in <prefix>/bin as
# "tavik-sorn", with its desktop entry, icons, AppStream metadata and manual page under
# <prefix>/share. CPack's DEB generator makes the Debian package from the same rules:
#   cmake --build build --target package   ->   build/tavik-sorn_<version>_amd64.deb

include (GNUInstallDirs)

set (TAVIK_APP_ID "audio.tavik.sorn")
set (TAVIK_PACKAGE_NAME "tavik-sorn")
set (packaging "${PROJECT_SOURCE_DIR}/packaging")
set (generated "${CMAKE_BINARY_DIR}/packaging")

# Hosts look for plug-ins in lib/vst3 and lib/lv2 whatever the system's library folder is named.
install (DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:TavikSorn_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
         DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS COMPONENT plugins)
install (DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:TavikSorn_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
         DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS COMPONENT plugins)
install (PROGRAMS "$<TARGET_FILE:TavikSorn_Standalone>"
         DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME "${TAVIK_PACKAGE_NAME}" COMPONENT plugins)

# The bundles are folders and the program a file, which install copies as they are: they are
# stripped here when the install strips (cmake --install --strip, and the package).
install (CODE "
    if (CMAKE_INSTALL_DO_STRIP)
        set (root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
        file (GLOB_RECURSE binaries \"\${root}/lib/vst3/Tavik Sorn.vst3/*.so\" \"\${root}/lib/lv2/Tavik Sorn.lv2/*.so\")
        list (APPEND binaries \"\${root}/${CMAKE_INSTALL_BINDIR}/${TAVIK_PACKAGE_NAME}\")
        foreach (binary IN LISTS binaries)
            execute_process (COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note \"\${binary}\"
                             RESULT_VARIABLE failed)
            if (failed)
                message (FATAL_ERROR \"Could not strip \${binary}\")
            endif()
        endforeach()
    endif()" COMPONENT plugins)

# The desktop entry, the icons (the SVG drawn at 48, 128 and 256 pixels too), AppStream's
# metadata and the manual page.
install (FILES "${packaging}/${TAVIK_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT plugins)
install (FILES "${packaging}/icons/${TAVIK_APP_ID}.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps" COMPONENT plugins)

find_program (TAVIK_RSVG_CONVERT rsvg-convert REQUIRED)
set (icons)

foreach (size IN ITEMS 48 128 256)
    set (icon "${generated}/icons/${size}/${TAVIK_APP_ID}.png")
    add_custom_command (OUTPUT "${icon}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${generated}/icons/${size}"
        COMMAND "${TAVIK_RSVG_CONVERT}" -w ${size} -h ${size} -o "${icon}" "${packaging}/icons/${TAVIK_APP_ID}.svg"
        DEPENDS "${packaging}/icons/${TAVIK_APP_ID}.svg"
        VERBATIM)
    list (APPEND icons "${icon}")
    install (FILES "${icon}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps" COMPONENT plugins)
endforeach()

add_custom_target (tavik_icons ALL DEPENDS ${icons})

configure_file ("${packaging}/${TAVIK_APP_ID}.metainfo.xml.in" "${generated}/${TAVIK_APP_ID}.metainfo.xml" @ONLY)
install (FILES "${generated}/${TAVIK_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT plugins)

# The manual page, the licence and the changelog, compressed as Debian's policy asks (gzip -9n:
# no name or time stamp in the file, so the same input gives the same bytes).
configure_file ("${packaging}/${TAVIK_PACKAGE_NAME}.1.in" "${generated}/${TAVIK_PACKAGE_NAME}.1" @ONLY)
find_program (TAVIK_GZIP gzip REQUIRED)

# The package is Debian-native (its version is the project's, with no Debian revision), so its
# changelog.gz is in Debian's changelog format: one entry for the version, which points to the
# project's own changelog beside it.
execute_process (COMMAND date -u -R -d "${TAVIK_RELEASE_DATE} 00:00:00" OUTPUT_VARIABLE release_rfc2822 OUTPUT_STRIP_TRAILING_WHITESPACE)
file (WRITE "${generated}/changelog.Debian"
"${TAVIK_PACKAGE_NAME} (${PROJECT_VERSION}) unstable; urgency=medium

  * Version ${PROJECT_VERSION}: the changes are listed in
    /usr/share/doc/${TAVIK_PACKAGE_NAME}/CHANGELOG.md.gz.

 -- Tavik <support@tavik.audio>  ${release_rfc2822}
")

add_custom_command (OUTPUT "${generated}/${TAVIK_PACKAGE_NAME}.1.gz" "${generated}/changelog.gz" "${generated}/CHANGELOG.md.gz"
    COMMAND "${TAVIK_GZIP}" -9nc "${generated}/${TAVIK_PACKAGE_NAME}.1" > "${generated}/${TAVIK_PACKAGE_NAME}.1.gz"
    COMMAND "${TAVIK_GZIP}" -9nc "${generated}/changelog.Debian" > "${generated}/changelog.gz"
    COMMAND "${TAVIK_GZIP}" -9nc "${PROJECT_SOURCE_DIR}/CHANGELOG.md" > "${generated}/CHANGELOG.md.gz"
    DEPENDS "${generated}/${TAVIK_PACKAGE_NAME}.1" "${generated}/changelog.Debian" "${PROJECT_SOURCE_DIR}/CHANGELOG.md")
add_custom_target (tavik_docs ALL DEPENDS "${generated}/${TAVIK_PACKAGE_NAME}.1.gz" "${generated}/changelog.gz" "${generated}/CHANGELOG.md.gz")

install (FILES "${generated}/${TAVIK_PACKAGE_NAME}.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT plugins)
install (FILES "${generated}/changelog.gz" "${generated}/CHANGELOG.md.gz" "${packaging}/copyright"
         DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${TAVIK_PACKAGE_NAME}" COMPONENT plugins)

#===============================================================================
# The Debian package.

set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_NAME "${TAVIK_PACKAGE_NAME}")
set (CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set (CPACK_PACKAGE_VENDOR "Tavik")
set (CPACK_PACKAGE_CONTACT "Tavik <support@tavik.audio>")
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "Freesound sample browser plug-in (VST3, LV2 and standalone)")
set (CPACK_PACKAGE_DESCRIPTION "Tavik Sorn searches the Freesound library of sounds from inside
a DAW, plays each sound's preview through the plug-in's own output the
moment it is clicked, in time and in key with the project, and keeps the
sounds that may be used commercially in a local sample library, from
which they are dragged into the DAW.
.
This package holds the VST3 and LV2 plug-ins and the standalone program.")
set (CPACK_PACKAGE_FILE_NAME "${TAVIK_PACKAGE_NAME}_${PROJECT_VERSION}_amd64")
set (CPACK_PACKAGE_INSTALL_DIRECTORY "${TAVIK_PACKAGE_NAME}")
set (CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set (CPACK_STRIP_FILES ON)

set (CPACK_DEBIAN_PACKAGE_NAME "${TAVIK_PACKAGE_NAME}")
set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set (CPACK_DEBIAN_PACKAGE_SECTION sound)
set (CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set (CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tavik.audio")
# The libraries the binaries link are found by dpkg-shlibdeps. JUCE opens the X libraries at run
# time instead (dlopen), where dpkg-shlibdeps cannot see them: without them no window opens. JACK
# is opened the same way, and only if the user picks it in the Standalone's audio settings.
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set (CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxinerama1, libxrandr2, libxcursor1, libxrender1")
set (CPACK_DEBIAN_PACKAGE_SUGGESTS "libjack-jackd2-0 | libjack0")
set (CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set (CPACK_DEBIAN_COMPRESSION_TYPE xz)

include (CPack)
