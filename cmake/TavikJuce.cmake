# The JUCE modules, compiled once per configuration into static libraries stacked in layers, so
# that each part of the system links only the modules it uses:
#
#   tavik_juce_engine   core, events, data structures, audio basics, audio formats (no GUI)
#   tavik_juce_gui      graphics, GUI basics and extras, audio devices         (on the engine)
#   tavik_juce_plugin   audio processors and audio utilities                   (on the GUI)
#
# Each library compiles only its own modules' sources and re-exports its compile definitions and
# include paths, so that every user sees exactly the configuration the modules were built with.
# The plug-in layer is the only one that differs between the shipped build and the host tests,
# so only it is compiled twice.

set (tavik_juce_all_modules
    juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats
    juce_graphics juce_gui_basics juce_gui_extra juce_audio_devices
    juce_audio_processors juce_audio_utils)

# tavik_add_juce_modules (<name> MODULES <module>... [ON <library>] [DEFINITIONS <definition>...])
function (tavik_add_juce_modules name)
    cmake_parse_arguments (PARSE_ARGV 1 arg "" "ON" "MODULES;DEFINITIONS")

    add_library (${name} STATIC)

    foreach (module IN LISTS arg_MODULES)
        get_target_property (sources juce::${module} INTERFACE_SOURCES)
        list (FILTER sources INCLUDE REGEX "\\.(c|cpp)$")
        target_sources (${name} PRIVATE ${sources})

        get_target_property (definitions juce::${module} INTERFACE_COMPILE_DEFINITIONS)
        get_target_property (includes juce::${module} INTERFACE_INCLUDE_DIRECTORIES)
        target_compile_definitions (${name} PUBLIC ${definitions})
        target_include_directories (${name} SYSTEM PUBLIC ${includes})

        # A module's other modules come from the layer below; only its system libraries and
        # header-only helpers are linked here, so no module's sources are compiled twice.
        get_target_property (links juce::${module} INTERFACE_LINK_LIBRARIES)

        foreach (link IN LISTS links)
            string (REGEX REPLACE "^juce::" "" bare "${link}")

            if (bare IN_LIST tavik_juce_all_modules)
                continue()
            endif()

            # The SDK headers (VST3, LV2) are read by the plug-in wrappers too, as system headers.
            if (TARGET ${link})
                get_target_property (link_includes ${link} INTERFACE_INCLUDE_DIRECTORIES)

                if (link_includes)
                    target_include_directories (${name} SYSTEM PUBLIC ${link_includes})
                endif()
            endif()

            target_link_libraries (${name} PRIVATE ${link})
        endforeach()
    endforeach()

    if (arg_ON)
        target_link_libraries (${name} PUBLIC ${arg_ON})
    else()
        target_link_libraries (${name}
            PUBLIC
                juce::juce_recommended_config_flags
                PkgConfig::TAVIK_SYSTEM_LIBS
                Threads::Threads
                ${CMAKE_DL_LIBS})

        target_compile_definitions (${name}
            PUBLIC
                JUCE_DISPLAY_SPLASH_SCREEN=0
                JUCE_REPORT_APP_USAGE=0
                JUCE_WEB_BROWSER=0
                JUCE_USE_CURL=1
                JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
                JUCE_USE_MP3AUDIOFORMAT=1
                JUCE_USE_FLAC=1
                JUCE_USE_OGGVORBIS=1
                JUCE_STRICT_REFCOUNTEDPOINTER=1
                JUCE_MODAL_LOOPS_PERMITTED=0
                JUCE_JACK=1
                JUCE_ALSA=1)
    endif()

    target_compile_definitions (${name} PUBLIC ${arg_DEFINITIONS})

    set_target_properties (${name} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()

# tavik_add_juce_plugin_layer (<name> HOSTING <ON|OFF>)
#   HOSTING ON adds JUCE's VST3 and LV2 plug-in hosting, which only the host tests need: the
#   shipped plug-ins and Standalone are built from a layer without it.
function (tavik_add_juce_plugin_layer name)
    cmake_parse_arguments (PARSE_ARGV 1 arg "" "HOSTING" "")

    if (arg_HOSTING)
        set (hosting 1)
    else()
        set (hosting 0)
    endif()

    tavik_add_juce_modules (${name}
        MODULES juce_audio_processors juce_audio_utils
        ON tavik_juce_gui
        DEFINITIONS
            JUCE_PLUGINHOST_VST3=${hosting}
            JUCE_PLUGINHOST_LV2=${hosting}
            JUCE_PLUGINHOST_LADSPA=0
            JUCE_PLUGINHOST_VST=0
            JUCE_PLUGINHOST_AU=0)
endfunction()
