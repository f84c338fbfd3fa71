# Packs config/ and the PCI card files our generator writes (tools/cardgen.cpp) into the zip archive
# that the library links in, and an assembler stub that embeds it.
set(QPCAM_CARD_FILE_NAMES tuma.cof pcii29k.cof tuma.rbf tuma10.rbf tuma40.rbf pciifpga.rbf pciifpga_66.rbf)

function(qpcam_config_archive src_dir out_zip)
  file(GLOB QPCAM_CONFIG_FILES CONFIGURE_DEPENDS ${src_dir}/*)
  set(card_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/cardfiles)
  set(card_files ${QPCAM_CARD_FILE_NAMES})
  list(TRANSFORM card_files PREPEND ${card_dir}/)
  add_custom_command(
    OUTPUT ${card_files}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${card_dir}
    COMMAND qpcam_cardgen ${card_dir}
    DEPENDS qpcam_cardgen
    COMMENT "Writing the PCI card's programs and FPGA images"
    VERBATIM)
  add_custom_command(
    OUTPUT ${out_zip}
    COMMAND qpcam_zippack ${out_zip} ${QPCAM_CONFIG_FILES} ${card_files}
    DEPENDS qpcam_zippack ${QPCAM_CONFIG_FILES} ${card_files}
    COMMENT "Packing the configuration archive"
    VERBATIM)
  set(QPCAM_CARD_FILES_DIR ${card_dir} PARENT_SCOPE)
  add_custom_target(qpcam_config_archive_zip DEPENDS ${out_zip})
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/generated/config_archive.S)
  file(WRITE ${stub}.in
"    .section .rodata
    .global qpcam_config_archive_begin
    .global qpcam_config_archive_end
    .hidden qpcam_config_archive_begin
    .hidden qpcam_config_archive_end
    .balign 16
qpcam_config_archive_begin:
    .incbin \"${out_zip}\"
qpcam_config_archive_end:
    .byte 0
    .section .note.GNU-stack,\"\",@progbits
")
  configure_file(${stub}.in ${stub} COPYONLY)
  set_source_files_properties(${stub} PROPERTIES OBJECT_DEPENDS ${out_zip})
  set(QPCAM_ARCHIVE_OBJECT_SOURCE ${stub} PARENT_SCOPE)
endfunction()
