# The JUCE modules, compiled once per configuration into a static library. Its compile
# definitions and include paths are re-exported so that every user (the project's code, the
# plug-in wrappers, the tests) sees exactly the configuration the modules were built with.
#
# tavik_add_juce_library (<name> HOSTING <ON|OFF>)
#   HOSTING ON adds JUCE's VST3 and LV2 plug-in hosting, which only the host tests need: the
#   shipped plug-ins and Standalone are built from a library without it.

function (tavik_add_juce_library name)
    cmake_parse_arguments (PARSE_ARGV 1 arg "" "HOSTING" "")

    if (arg_HOSTING)
        set (hosting 1)
    else()
        set (hosting 0)
    endif()

    add_library (${name} STATIC)

    target_link_libraries (${name}
        PRIVATE
            juce::juce_audio_utils
            juce::juce_audio_processors
            juce::juce_audio_formats
            juce::juce_audio_devices
            juce::juce_gui_extra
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
            JUCE_PLUGINHOST_VST3=${hosting}
            JUCE_PLUGINHOST_LV2=${hosting}
            JUCE_PLUGINHOST_LADSPA=0
            JUCE_PLUGINHOST_VST=0
            JUCE_PLUGINHOST_AU=0
            JUCE_JACK=1
            JUCE_ALSA=1
        INTERFACE
            $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)

    target_include_directories (${name} SYSTEM INTERFACE
        $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)

    set_target_properties (${name} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()
