# Changes carried to Debian's JUCE (7.0.5), made at configure time to a copy in the build folder:
# the system's files are never touched.
#
# juce-plugin-message-thread.patch: JUCE's plug-in message thread on Linux (the thread a plug-in
# runs its messages on when no host loop drives it) looked for a message, and slept 1 ms when
# there was none: a thousand wake-ups a second for a plug-in that does nothing. Patched, it sleeps
# in poll() on the message queue's and the X connection's file descriptors until a message or an
# event arrives (JUCE's Standalone loop), and whoever stops the thread posts a message to wake it.
#
# The plug-in formats compile JUCE's plug-in client module from the copy:
#   tavik_use_patched_juce_plugin_client (<plug-in target>)

set (TAVIK_JUCE_PATCHED_MODULES "${CMAKE_BINARY_DIR}/juce-patched")

function (tavik_patch_juce_plugin_client)
    get_target_property (sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list (GET sources 0 first)
    string (REGEX REPLACE "/juce_audio_plugin_client/[^/]*$" "" modules "${first}")

    set (copy "${TAVIK_JUCE_PATCHED_MODULES}/juce_audio_plugin_client")
    set (patch_file "${PROJECT_SOURCE_DIR}/cmake/patches/juce-plugin-message-thread.patch")

    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_file}")

    # Made again only when the patch or JUCE's module changed, so that a configure alone does not
    # compile the wrappers again.
    file (MD5 "${patch_file}" patch_hash)
    file (MD5 "${modules}/juce_audio_plugin_client/utility/juce_LinuxMessageThread.h" original_hash)
    set (stamp "${TAVIK_JUCE_PATCHED_MODULES}/made-from-${patch_hash}-${original_hash}")

    if (NOT EXISTS "${stamp}")
        tavik_make_patched_copy ("${modules}" "${copy}" "${patch_file}")
        file (TOUCH "${stamp}")
    endif()

    foreach (client IN ITEMS juce_audio_plugin_client_VST3 juce_audio_plugin_client_LV2 juce_audio_plugin_client_Standalone)
        get_target_property (client_sources ${client} INTERFACE_SOURCES)
        list (TRANSFORM client_sources REPLACE "^${modules}/juce_audio_plugin_client/" "${copy}/")
        set_target_properties (${client} PROPERTIES INTERFACE_SOURCES "${client_sources}")
    endforeach()
endfunction()

function (tavik_make_patched_copy modules copy patch_file)
    set (header "${copy}/utility/juce_LinuxMessageThread.h")
    file (REMOVE_RECURSE "${TAVIK_JUCE_PATCHED_MODULES}")
    file (COPY "${modules}/juce_audio_plugin_client" DESTINATION "${TAVIK_JUCE_PATCHED_MODULES}")

    # JUCE's file has Windows line ends; the patch is written with plain ones.
    file (READ "${header}" text)
    string (REPLACE "\r\n" "\n" text "${text}")
    file (WRITE "${header}" "${text}")

    execute_process (
        COMMAND patch --forward --batch --silent -p1 -d "${copy}" -i "${patch_file}"
        RESULT_VARIABLE failed
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)

    if (failed)
        file (REMOVE_RECURSE "${TAVIK_JUCE_PATCHED_MODULES}")
        message (FATAL_ERROR "${patch_file} does not apply to ${modules}/juce_audio_plugin_client:\n${output}")
    endif()
endfunction()

# The copy is found first for <juce_audio_plugin_client/...>; the wrappers' own relative includes
# stay within the copy.
function (tavik_use_patched_juce_plugin_client target)
    foreach (format IN ITEMS Standalone VST3 LV2)
        if (TARGET ${target}_${format})
            target_include_directories (${target}_${format} SYSTEM BEFORE PRIVATE "${TAVIK_JUCE_PATCHED_MODULES}")
        endif()
    endforeach()
endfunction()

tavik_patch_juce_plugin_client()
