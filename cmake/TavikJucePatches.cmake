# Changes carried to Debian's JUCE (7.0.5), made at configure time to copies in the build folder:
# the system's files are never touched.
#
# juce-plugin-message-thread.patch (juce_audio_plugin_client): JUCE's plug-in message thread on
# Linux (the thread a plug-in runs its messages on when no host loop drives it) looked for a
# message, and slept 1 ms when there was none: a thousand wake-ups a second for a plug-in that does
# nothing. Patched, it sleeps in poll() on the message queue's and the X connection's file
# descriptors until a message or an event arrives (JUCE's Standalone loop), and whoever stops the
# thread wakes it through an eventfd of its own.
#
# juce-timer-thread.patch (juce_events): JUCE's timer thread woke ten times a second even when no
# timer ran. Patched, it sleeps until a timer is started.
#
# Every target compiles JUCE's events module from its copy. The plug-in formats also compile the
# plug-in client module from its copy:
#   tavik_use_patched_juce_plugin_client (<plug-in target>)

set (TAVIK_JUCE_PATCHED_MODULES "${CMAKE_BINARY_DIR}/juce-patched")

# Copies JUCE's <module> from <modules> to the patched folder and applies <patch> to it; <files>
# are the module's files the patch changes. Made again only when the patch or one of those files
# changed, so that a configure alone does not compile the module again.
function (tavik_patch_juce_module modules module patch files)
    set (patch_file "${PROJECT_SOURCE_DIR}/cmake/patches/${patch}")
    set (copy "${TAVIK_JUCE_PATCHED_MODULES}/${module}")
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_file}")

    file (MD5 "${patch_file}" hash)
    set (stamp_name "${hash}")

    foreach (name IN LISTS files)
        file (MD5 "${modules}/${module}/${name}" hash)
        string (APPEND stamp_name "-${hash}")
    endforeach()

    string (MD5 stamp_name "${stamp_name}")
    set (stamp "${TAVIK_JUCE_PATCHED_MODULES}/${module}-made-from-${stamp_name}")

    if (EXISTS "${stamp}")
        return()
    endif()

    file (REMOVE_RECURSE "${copy}")
    file (GLOB old_stamps "${TAVIK_JUCE_PATCHED_MODULES}/${module}-made-from-*")

    if (old_stamps)
        file (REMOVE ${old_stamps})
    endif()

    file (COPY "${modules}/${module}" DESTINATION "${TAVIK_JUCE_PATCHED_MODULES}")

    # JUCE's files have Windows line ends; the patches are written with plain ones.
    foreach (name IN LISTS files)
        file (READ "${copy}/${name}" text)
        string (REPLACE "\r\n" "\n" text "${text}")
        file (WRITE "${copy}/${name}" "${text}")
    endforeach()

    execute_process (
        COMMAND patch --forward --batch --silent -p1 -d "${copy}" -i "${patch_file}"
        RESULT_VARIABLE failed
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)

    if (failed)
        file (REMOVE_RECURSE "${copy}")
        message (FATAL_ERROR "${patch_file} does not apply to ${modules}/${module}:\n${output}")
    endif()

    file (TOUCH "${stamp}")
endfunction()

# Points the targets' sources at the module's copy; the module's own relative includes then stay
# within the copy.
function (tavik_compile_juce_module_from_copy modules module)
    foreach (target IN LISTS ARGN)
        get_target_property (sources ${target} INTERFACE_SOURCES)
        list (TRANSFORM sources REPLACE "^${modules}/${module}/" "${TAVIK_JUCE_PATCHED_MODULES}/${module}/")
        set_target_properties (${target} PROPERTIES INTERFACE_SOURCES "${sources}")
    endforeach()
endfunction()

function (tavik_patch_juce)
    get_target_property (sources juce_events INTERFACE_SOURCES)
    list (GET sources 0 first)
    string (REGEX REPLACE "/juce_events/[^/]*$" "" modules "${first}")

    tavik_patch_juce_module ("${modules}" juce_events juce-timer-thread.patch "timers/juce_Timer.cpp")
    tavik_compile_juce_module_from_copy ("${modules}" juce_events juce_events)

    tavik_patch_juce_module ("${modules}" juce_audio_plugin_client juce-plugin-message-thread.patch "utility/juce_LinuxMessageThread.h")
    tavik_compile_juce_module_from_copy ("${modules}" juce_audio_plugin_client
        juce_audio_plugin_client_VST3 juce_audio_plugin_client_LV2 juce_audio_plugin_client_Standalone)
endfunction()

# The copy is found first for <juce_audio_plugin_client/...>, whose patched header the wrappers
# include by that name.
function (tavik_use_patched_juce_plugin_client target)
    foreach (format IN ITEMS Standalone VST3 LV2)
        if (TARGET ${target}_${format})
            target_include_directories (${target}_${format} SYSTEM BEFORE PRIVATE "${TAVIK_JUCE_PATCHED_MODULES}")
        endif()
    endforeach()
endfunction()

tavik_patch_juce()
