# The JUCE modules, compiled once into one static library. Its compile definitions and include
# paths are re-exported so that every user (the project's code, the plug-in wrappers, the tests)
# sees exactly the configuration the modules were built with.

add_library (tavik_juce STATIC)

target_link_libraries (tavik_juce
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

target_compile_definitions (tavik_juce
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
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_VST=0
        JUCE_PLUGINHOST_AU=0
        JUCE_JACK=1
        JUCE_ALSA=1
    INTERFACE
        $<TARGET_PROPERTY:tavik_juce,COMPILE_DEFINITIONS>)

target_include_directories (tavik_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:tavik_juce,INCLUDE_DIRECTORIES>)

set_target_properties (tavik_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
