# ptt_crypto_module(<target>): makes a MODULE library a crypto module that the
# host loads by file name. Everything but GetCryptoObjectL stays inside the
# module, so the base library compiled into each module never interposes
# between modules. Leaves still cross: type information is compared by name.
set(PTT_CRYPTO_MODULE_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/exports.map)

function(ptt_crypto_module target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # In the fuzz build the sanitizer runtime is the fuzzer's, found at load.
  target_link_options(${target} PRIVATE -Wl,--version-script=${PTT_CRYPTO_MODULE_EXPORTS}
    $<$<NOT:$<BOOL:${PTT_FUZZ}>>:-Wl,--no-undefined>)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PTT_CRYPTO_MODULE_EXPORTS})
endfunction()
