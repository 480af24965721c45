# Tests that the layers hold: an include pointing upward does not compile, and the same probe
# with a header the layer may use does (so the failures are about reach, not broken flags).
# layer|header|reachable or unreachable
set(TESSARINE_LAYER_PROBES
  "tessarine_base|infrastructure/error.hpp|reachable"
  "tessarine_base|infrastructure/config.hpp|unreachable"
  "tessarine_infrastructure|infrastructure/settings.hpp|reachable"
  "tessarine_infrastructure|converter/epub_generator.hpp|unreachable"
  "tessarine_infrastructure|storage/database.hpp|unreachable"
  "tessarine_markdown|document/markdown/parser.hpp|reachable"
  "tessarine_markdown|converter/chapter.hpp|unreachable"
  "tessarine_converter|converter/epub_generator.hpp|reachable"
  "tessarine_converter|infrastructure/settings.hpp|unreachable"
  "tessarine_converter|pdf/markdown/html_cleanup.hpp|unreachable"
  "tessarine_storage|storage/database.hpp|reachable"
  "tessarine_storage|pdf/document.hpp|unreachable"
  "tessarine_ocr|ocr/mistral_ocr_debug.hpp|reachable"
  "tessarine_ocr|pdf/document.hpp|unreachable"
  "tessarine_pdf|pdf/page_renderer.hpp|reachable"
  "tessarine_pdf|image_rebuild/coordinator.hpp|unreachable"
  "tessarine_pdf|services/pdf_bridge.hpp|unreachable"
  "tessarine_pdf|ocr/mistral_ocr.hpp|unreachable"
  "tessarine_transforms|pdf/markdown/formula_placement.hpp|reachable"
  "tessarine_transforms|services/formula_render_batch.hpp|unreachable"
  "tessarine_image_rebuild|image_rebuild/coordinator.hpp|reachable"
  "tessarine_image_rebuild|pdf/steps/post_ocr_pipeline.hpp|unreachable"
  "tessarine_services|services/pdf_bridge.hpp|reachable"
  "tessarine_services|app/app_handle.hpp|reachable"
  "tessarine_services|pdf/steps/conversion_step1.hpp|unreachable"
  "tessarine_steps|pdf/steps/conversion_step1.hpp|reachable"
  "tessarine_steps|main/convert_pdf_command.hpp|unreachable"
  "tessarine_auth|auth/mistral_key_commands.hpp|reachable"
  "tessarine_auth|main/mistral_key_lookup.hpp|unreachable"
  "tessarine_app_interface|app/app_handle.hpp|reachable"
  "tessarine_app_interface|infrastructure/error.hpp|unreachable"
  "tessarine_shell|app/command_channel.hpp|reachable"
  "tessarine_shell|main/command_dispatcher.hpp|unreachable"
  "tessarine_shell|pdf/document.hpp|unreachable")

set(probe_dir ${PROJECT_BINARY_DIR}/layer_probes)
set(index 0)
set(flag_files "")
foreach(probe ${TESSARINE_LAYER_PROBES})
  string(REPLACE "|" ";" fields ${probe})
  list(GET fields 0 layer)
  list(GET fields 1 header)
  list(GET fields 2 expect)
  math(EXPR index "${index} + 1")
  set(flags ${probe_dir}/${layer}.flags)
  if(NOT flags IN_LIST flag_files)
    list(APPEND flag_files ${flags})
    file(GENERATE OUTPUT ${flags} CONTENT
      "-I$<JOIN:$<TARGET_PROPERTY:${layer},INTERFACE_INCLUDE_DIRECTORIES>,\n-I>\n")
  endif()
  set(source ${probe_dir}/probe_${index}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  add_test(NAME layers.${layer}.${expect}.${header}
           COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER} -DFLAGS_FILE=${flags}
                   -DPROBE=${source} -DHEADER=${header} -DLAYER=${layer} -DEXPECT=${expect}
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayerInclude.cmake)
endforeach()

add_test(NAME layers.config_read_once
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                 -P ${PROJECT_SOURCE_DIR}/cmake/CheckConfigReaders.cmake)
