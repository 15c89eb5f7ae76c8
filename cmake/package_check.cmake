# Run by cpack before it packs (CPACK_PRE_BUILD_SCRIPTS): a build that still
# has the demo's settings is not packed for players (cmake/install.cmake).
if(CPACK_BRAMBLETON_DEMO_SETTINGS AND NOT CPACK_BRAMBLETON_ALLOW_DEMO_PACKAGE)
  message(FATAL_ERROR
    "This build has the demo's settings; a package made from it would not work for players.\n"
    "Configure the build with your own:\n"
    "  -D${CPACK_BRAMBLETON_DEMO_SETTINGS}\n"
    "(or with -DBRAMBLETON_ALLOW_DEMO_PACKAGE=ON for the demo's own package).")
endif()
