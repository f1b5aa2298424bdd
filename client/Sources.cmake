# The library's sources, relative to client/: shared by this build and the
# fuzz build (fuzz/), which swaps the socket layer. The platform side is
# picked here: Windows Sockets, Win32 pipes and CryptoAPI on Windows; the
# POSIX stand-ins and libcrypto elsewhere. RSA only from libcrypto: the
# Windows build refuses the one login that would need it.
if(WIN32)
  set(WIRECASK_PLATFORM_SOURCES
    platform/win32/wsock.cpp
    platform/win32/wsock_state.cpp
    platform/wsock_waits.cpp
    platform/clock.cpp
    platform/win32/npipe.cpp
    platform/win32/files.cpp
    platform/win32/memory.cpp
    platform/win32/sha1_cryptoapi.cpp
    platform/win32/sha256_cryptoapi.cpp
    platform/win32/rsa_none.cpp
  )
  # wsock32 before ws2_32: the Windows Sockets 1.1 option numbers.
  set(WIRECASK_PLATFORM_LIBRARIES wsock32 ws2_32 advapi32)
else()
  set(WIRECASK_PLATFORM_SOURCES
    platform/wsock.cpp
    platform/wsock_state.cpp
    platform/wsock_waits.cpp
    platform/clock.cpp
    platform/npipe.cpp
    platform/files.cpp
    platform/memory.cpp
    platform/sha1_libcrypto.cpp
    platform/sha256_libcrypto.cpp
    platform/rsa_libcrypto.cpp
  )
  set(WIRECASK_PLATFORM_LIBRARIES)
endif()

set(WIRECASK_COMMON_SOURCES
  uMysqlErrors.cpp
  uMysqlVio.cpp
  uMysqlVio_NoWait.cpp
  uMysqlVio_Detail.cpp
  uMysqlNet.cpp
  uMysqlNet_Memory.cpp
  uMysqlNet_Compress.cpp
  uMysqlNet_NoWait.cpp
  uMysqlNet_Zlib.cpp
  uMysqlNet_Block.cpp
  uMysqlEngine_Framer.cpp
  uMysqlEngine_Layout.cpp
  uMysqlEngine_Answer.cpp
  uMysqlEngine_BinaryRow.cpp
  uMysqlEngine_Statement.cpp
  uMysqlEngine_Execute.cpp
  uMysqlClient_Scramble.cpp
  uMysqlClient_Connect.cpp
  uMysqlClient_Hosts.cpp
  uMysqlClient_HostList.cpp
  uMysqlClient_Reset.cpp
  uMysqlPool.cpp
  uMysqlPool_Slots.cpp
  uMysqlPool_Prototype.cpp
  uMysqlClient_Commands.cpp
  uMysqlClient_Query.cpp
  uMysqlClient_Fields.cpp
  uMysqlClient_LocalFile.cpp
  uMysqlClient_Login41.cpp
  uMysqlClient_Auth.cpp
  uMysqlClient_Results.cpp
  uMysqlClient_Escape.cpp
  uMysqlClient_Charset.cpp
  uMysqlClient_Format.cpp
  uMysqlClient_Statements.cpp
  uMysqlClient_Transaction.cpp
  uMysqlClient_Cancel.cpp
  uMysqlClient_Pipeline.cpp
  uMysqlClient_Temporal.cpp
  uMysqlClient_Run.cpp
  uMysqlClient_Prepare.cpp
  uMysqlStatement.cpp
  uMysqlClient_SessionInit.cpp
  uMysqlClient_NoWait.cpp
  uMysqlClient_NoWaitLogin.cpp
  uMysqlClient_Configure.cpp
  uMysqlClient_ConfigText.cpp
  uMysqlResult.cpp
  uMysqlRowStore.cpp
  uMysqlStreamRow.cpp
)
