# The built-in site-fact table is compiled into tarnbell_core from resources/site_facts.txt.
set(TARNBELL_SITE_FACTS_INPUT ${CMAKE_SOURCE_DIR}/resources/site_facts.txt)
set(TARNBELL_SITE_FACTS_OUTPUT ${CMAKE_BINARY_DIR}/generated/site_facts_text.cpp)
add_custom_command(
  OUTPUT ${TARNBELL_SITE_FACTS_OUTPUT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${CMAKE_COMMAND} -DINPUT=${TARNBELL_SITE_FACTS_INPUT}
          -DOUTPUT=${TARNBELL_SITE_FACTS_OUTPUT} -DFUNCTION=siteFactsText
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
  DEPENDS ${TARNBELL_SITE_FACTS_INPUT} ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
  COMMENT "Embedding the site-fact table"
  VERBATIM)
target_sources(tarnbell_core PRIVATE ${TARNBELL_SITE_FACTS_OUTPUT})
