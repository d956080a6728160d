# add_receiver_program(NAME SOURCE [NOLIBC] [LIBS LIB...])
#
# Builds one receiver program twice from the same source: for the receiver
# (32-bit big-endian PPC405 without FPU, static, stripped) at
# receiver-ppc/NAME, and for this machine at receiver-host/NAME so that the
# simulator can run it. NOLIBC programs bring their own start-up code. LIBS
# names libraries by their -l name: the PowerPC build links the static one
# the bootstrap put beside musl, the host build the system's.

find_program(PPC_CC powerpc-linux-gnu-gcc REQUIRED)
find_program(PPC_STRIP powerpc-linux-gnu-strip REQUIRED)
execute_process(COMMAND ${PPC_CC} -print-libgcc-file-name OUTPUT_VARIABLE PPC_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${PPC_CC} -print-file-name=include OUTPUT_VARIABLE PPC_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)

set(PPC_CFLAGS -std=c11 -mcpu=405 -msoft-float -mlong-double-64 -Os -fno-pie -fno-stack-protector
    -ffunction-sections -fdata-sections -Wall -Wextra -Werror)
# No RELRO: a static program has no loader to make anything read-only after start-up, and its alignment costs a page.
set(PPC_LDFLAGS -static -no-pie -nostdlib -Wl,--gc-sections -Wl,-z,max-page-size=4096 -Wl,-z,norelro -Wl,--build-id=none)

set(RECEIVER_PPC_DIR "${CMAKE_BINARY_DIR}/receiver-ppc")
set(RECEIVER_HOST_DIR "${CMAKE_BINARY_DIR}/receiver-host")
file(MAKE_DIRECTORY "${RECEIVER_PPC_DIR}" "${RECEIVER_HOST_DIR}")
set_property(GLOBAL PROPERTY RECEIVER_PROGRAMS "")

function(add_receiver_program name source)
    # INCLUDES: more header folders (generated headers); DEPENDS: what makes them.
    cmake_parse_arguments(ARG "NOLIBC" "" "INCLUDES;DEPENDS;LIBS" ${ARGN})
    set(includes)
    foreach(dir ${ARG_INCLUDES})
        list(APPEND includes -I${dir})
    endforeach()
    get_filename_component(src "${source}" ABSOLUTE)
    set(out "${RECEIVER_PPC_DIR}/${name}")
    set(ppc_libs)
    foreach(lib ${ARG_LIBS})
        if(NOT EXISTS "${PPC_SYSROOT}/lib/lib${lib}.a")
            message(FATAL_ERROR "No PowerPC lib${lib}.a in ${PPC_SYSROOT}: run tools/bootstrap ${CMAKE_BINARY_DIR}")
        endif()
        list(APPEND ppc_libs "${PPC_SYSROOT}/lib/lib${lib}.a")
    endforeach()

    if(ARG_NOLIBC)
        set(compile -ffreestanding -nostdinc -isystem ${PPC_GCC_INCLUDE} ${src} ${PPC_LIBGCC})
    else()
        set(compile -nostdinc -isystem ${PPC_SYSROOT}/include -isystem ${PPC_GCC_INCLUDE}
            -I${PROJECT_SOURCE_DIR}/receiver/include ${includes}
            ${PPC_SYSROOT}/lib/crt1.o ${PPC_SYSROOT}/lib/crti.o ${src}
            -Wl,--start-group ${ppc_libs} ${PPC_SYSROOT}/lib/libc.a ${PPC_SYSROOT}/lib/libsoftfp.a ${PPC_LIBGCC} -Wl,--end-group
            ${PPC_SYSROOT}/lib/crtn.o)
    endif()
    add_custom_command(
        OUTPUT "${out}"
        COMMAND ${PPC_CC} ${PPC_CFLAGS} ${PPC_LDFLAGS} -MMD -MT "${out}" -MF "${CMAKE_CURRENT_BINARY_DIR}/${name}.d" ${compile} -o "${out}"
        COMMAND ${PPC_STRIP} --strip-all "${out}"
        DEPENDS "${src}" "${PPC_SYSROOT}/.complete" ${ppc_libs} ${ARG_DEPENDS}
        DEPFILE "${CMAKE_CURRENT_BINARY_DIR}/${name}.d"
        COMMENT "Building receiver program ${name} (PowerPC)"
        VERBATIM)
    add_custom_target(${name}-ppc ALL DEPENDS "${out}")

    add_executable(${name}-host "${src}")
    target_include_directories(${name}-host PRIVATE "${PROJECT_SOURCE_DIR}/receiver/include" ${ARG_INCLUDES})
    if(ARG_DEPENDS)
        target_sources(${name}-host PRIVATE ${ARG_DEPENDS})
    endif()
    target_compile_options(${name}-host PRIVATE -Wall -Wextra)
    target_link_libraries(${name}-host PRIVATE ${ARG_LIBS})
    set_target_properties(${name}-host PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY "${RECEIVER_HOST_DIR}"
                          AUTOMOC OFF)

    # The programs in bin/ are the simulator's flavour: their payloads folder
    # holds these host builds (an installed program has the PowerPC ones).
    string(TOUPPER "${name}" payload)
    add_custom_command(TARGET ${name}-host POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${name}-host>" "${CMAKE_BINARY_DIR}/bin/payloads/${payload}"
        VERBATIM)

    set_property(GLOBAL APPEND PROPERTY RECEIVER_PROGRAMS ${name})
endfunction()
