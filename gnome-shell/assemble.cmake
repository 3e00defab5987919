# One build of the extension into OUTPUT_DIR: cmake -DSOURCE_DIR=... -DBUILD=43|45 -DOUTPUT_DIR=... -P assemble.cmake
file(MAKE_DIRECTORY ${OUTPUT_DIR})
file(COPY_FILE ${SOURCE_DIR}/${BUILD}/extension.js ${OUTPUT_DIR}/extension.js)
file(COPY_FILE ${SOURCE_DIR}/${BUILD}/metadata.json ${OUTPUT_DIR}/metadata.json)
file(COPY_FILE ${SOURCE_DIR}/org.lumotalk.Overlay1.xml ${OUTPUT_DIR}/org.lumotalk.Overlay1.xml)
file(READ ${SOURCE_DIR}/overlaylayer.js logic)
if(BUILD STREQUAL "45")
    # Modules see only what is exported; the legacy loader would refuse the export line.
    string(APPEND logic "\nexport {OverlayLayer};\n")
endif()
file(WRITE ${OUTPUT_DIR}/overlaylayer.js "${logic}")
