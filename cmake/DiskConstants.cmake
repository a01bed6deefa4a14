# Values the disk firmware fixes (command-block guard word, default link
# keys of the disk channels), turned into vesk_disk_constants.h. The
# repository carries a test set only; a vendor build names its own file.
set(VESK_DISK_CONSTANTS ${CMAKE_SOURCE_DIR}/config/disk-constants.test.conf CACHE FILEPATH
    "File of the disk constants (name = hex lines)")
vesk_hex_header(${VESK_DISK_CONSTANTS}
  ${CMAKE_BINARY_DIR}/generated/vesk_disk_constants.h vesk_disk_constants
  test_set:1 guard_word:4 safe_disk_link_key:32 orlen_link_key:32
  fp_disk_auth_key_0:32 fp_disk_auth_key_1:32 lumo_disk_auth_key_0:32 lumo_disk_auth_key_1:32
  safe_disk_auth_key_0:32 safe_disk_auth_key_1:32 orlen_id_block:65 loader_switch_text:7
  disk_loader_model:4 lumo_module_loader_auth:128)
file(STRINGS "${VESK_DISK_CONSTANTS}" _vesk_dc_test REGEX "^[ \t]*test_set[ \t]*=[ \t]*0*1[ \t]*$")
if(_vesk_dc_test)
  set(VESK_DISK_CONSTANTS_ARE_TEST_SET ON)
  message(STATUS "Disk constants: TEST SET from ${VESK_DISK_CONSTANTS} (not for shipping)")
else()
  set(VESK_DISK_CONSTANTS_ARE_TEST_SET OFF)
  message(STATUS "Disk constants: ${VESK_DISK_CONSTANTS}")
endif()
