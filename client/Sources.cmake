# The library's sources, relative to client/: shared by this build and the
# fuzz build (fuzz/), which swaps the socket layer.
set(WIRECASK_PLATFORM_SOURCES
  platform/wsock.cpp
  platform/wsock_state.cpp
  platform/npipe.cpp
  platform/files.cpp
  platform/sha1_libcrypto.cpp
)

set(WIRECASK_COMMON_SOURCES
  uMysqlErrors.cpp
  uMysqlVio.cpp
  uMysqlNet.cpp
  uMysqlNet_Compress.cpp
  uMysqlClient_Scramble.cpp
  uMysqlClient_Connect.cpp
  uMysqlClient_Commands.cpp
  uMysqlClient_Query.cpp
  uMysqlClient_Fields.cpp
  uMysqlClient_LocalFile.cpp
  uMysqlResult.cpp
  uMysqlRowStore.cpp
)
