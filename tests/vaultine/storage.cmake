# The storage object through the host: the plug-ins are loaded from the
# build's library directory, as a client's host would load them.
find_package(OpenSSL 3 REQUIRED)

add_executable(vaultine_storage_tests
  datastorage_test.cpp
  datastoragefind_test.cpp
  datastoragenetwork_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/wirlo/loopbackserver.cpp
)
target_include_directories(vaultine_storage_tests PRIVATE
  ${PROJECT_SOURCE_DIR}/vaultine/include ${PROJECT_SOURCE_DIR}/tests/wirlo)
target_link_libraries(vaultine_storage_tests PRIVATE cryptoapi kvcommon gardex kvtest_support
                      GTest::gtest_main OpenSSL::SSL OpenSSL::Crypto ${CMAKE_DL_LIBS})
add_dependencies(vaultine_storage_tests vaultine wirlo lindor)
target_compile_definitions(vaultine_storage_tests PRIVATE
  LINDOR_MODULE_DIR="$<TARGET_FILE_DIR:vaultine>")
# The objects' type information lives in the plug-ins, out of the
# sanitizer's sight.
if(PTT_SANITIZE)
  target_compile_options(vaultine_storage_tests PRIVATE -fno-sanitize=vptr)
endif()
gtest_discover_tests(vaultine_storage_tests PROPERTIES TIMEOUT ${PTT_TEST_TIMEOUT})
