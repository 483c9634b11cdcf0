# The web build: the engine, the scenes and the components compiled to WebAssembly with
# emscripten, behind the web backends (platform/backends/web), drawn with WebGL 2. Made by
# scripts/build-web.sh; see docs/web.md.
#
# No curl, EGL or GLFW here: the browser is the platform. Dear ImGui, PCRE2 and meshoptimizer are
# compiled from their Debian source packages (FLOWLENS_WEB_THIRD_PARTY, unpacked by
# scripts/install-web-deps.sh); glm, nlohmann-json and stb are Debian's header-only packages.
set(FLOWLENS_WEB_THIRD_PARTY "${CMAKE_BINARY_DIR}/third_party" CACHE PATH
    "Folder with the unpacked Debian sources of imgui, pcre2 and meshoptimizer")
file(GLOB imgui_dir LIST_DIRECTORIES true "${FLOWLENS_WEB_THIRD_PARTY}/imgui-*")
file(GLOB pcre2_dir LIST_DIRECTORIES true "${FLOWLENS_WEB_THIRD_PARTY}/pcre2-*")
file(GLOB meshopt_dir LIST_DIRECTORIES true "${FLOWLENS_WEB_THIRD_PARTY}/meshoptimizer-*")
list(FILTER imgui_dir EXCLUDE REGEX "\\.(dsc|xz|gz)$")
list(FILTER pcre2_dir EXCLUDE REGEX "\\.(dsc|xz|gz)$")
list(FILTER meshopt_dir EXCLUDE REGEX "\\.(dsc|xz|gz)$")
if(NOT imgui_dir OR NOT pcre2_dir OR NOT meshopt_dir)
  message(FATAL_ERROR "The web build needs the Debian sources of imgui, pcre2 and meshoptimizer in "
                      "${FLOWLENS_WEB_THIRD_PARTY}: run scripts/install-web-deps.sh")
endif()

# Debian's header-only libraries, each through a folder of its own so that /usr/include (the
# machine's own C library headers) never reaches the WebAssembly compiler.
set(web_headers "${CMAKE_BINARY_DIR}/debian-headers")
file(MAKE_DIRECTORY "${web_headers}")
foreach(dir glm nlohmann stb)
  if(NOT EXISTS "/usr/include/${dir}")
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK "/usr/include/${dir}" "${web_headers}/${dir}" SYMBOLIC)
endforeach()

set(web_compile_options
  -fexceptions
  # WebAssembly SIMD (every browser with WebGL 2 and WebXR has it): meshoptimizer decodes
  # compressed bundles with its SIMD path, and loops of our own may use it.
  -msimd128
  # Bulk memory (as widely supported): memcpy and memset of unknown size become memory.copy and
  # memory.fill instructions. Without it, the prebuilt libc copies a block above 512 bytes with a
  # call out to JavaScript, which was an eighth of the time a bundle took to decode (meshoptimizer
  # copies each decoded block of points into place).
  -mbulk-memory
  # Emscripten's libc++ has only <experimental/coroutine> (platform/core/Coroutine.h picks it).
  -Wno-deprecated-experimental-coroutine)
set(web_link_options -fexceptions -msimd128 -mbulk-memory)

# Settings and include paths of every target below.
target_compile_options(flowlens_options INTERFACE ${web_compile_options})
target_include_directories(flowlens_options SYSTEM INTERFACE
  ${CMAKE_SOURCE_DIR}/platform/backends/web/compat ${web_headers} ${web_headers}/stb)
target_compile_definitions(flowlens_options INTERFACE FLOWLENS_IMGUI_GLES3=1)

# Dear ImGui with its OpenGL3 backend speaking OpenGL ES 3 (WebGL 2); the backend's source is
# compiled through render/ui/ImGuiWebGl.cpp, which adds a way to draw without reading the GL
# state back (each read is a round trip to the browser's GPU process).
add_library(flowlens_web_imgui STATIC
  ${imgui_dir}/imgui.cpp ${imgui_dir}/imgui_draw.cpp ${imgui_dir}/imgui_tables.cpp
  ${imgui_dir}/imgui_widgets.cpp ${CMAKE_SOURCE_DIR}/render/ui/ImGuiWebGl.cpp)
target_include_directories(flowlens_web_imgui SYSTEM PUBLIC ${imgui_dir})
target_include_directories(flowlens_web_imgui PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(flowlens_web_imgui PUBLIC IMGUI_IMPL_OPENGL_ES3=1)
target_compile_options(flowlens_web_imgui PRIVATE ${web_compile_options} -w)

# PCRE2, 8-bit, with Unicode support and without JIT (there is none in WebAssembly), as Debian
# configures it otherwise.
set(pcre2_generated "${CMAKE_BINARY_DIR}/pcre2")
configure_file(${pcre2_dir}/src/pcre2.h.generic ${pcre2_generated}/pcre2.h COPYONLY)
configure_file(${pcre2_dir}/src/config.h.generic ${pcre2_generated}/config.h COPYONLY)
configure_file(${pcre2_dir}/src/pcre2_chartables.c.dist ${pcre2_generated}/pcre2_chartables.c
               COPYONLY)
set(pcre2_sources "")
foreach(name auto_possess compile config context convert dfa_match error extuni find_bracket
             jit_compile maketables match match_data newline ord2utf pattern_info script_run
             serialize string_utils study substitute substring tables ucd valid_utf xclass)
  list(APPEND pcre2_sources ${pcre2_dir}/src/pcre2_${name}.c)
endforeach()
add_library(flowlens_web_pcre2 STATIC ${pcre2_sources} ${pcre2_generated}/pcre2_chartables.c)
target_include_directories(flowlens_web_pcre2 SYSTEM PUBLIC ${pcre2_generated})
target_include_directories(flowlens_web_pcre2 PRIVATE ${pcre2_dir}/src)
target_compile_definitions(flowlens_web_pcre2
  PUBLIC PCRE2_STATIC=1
  PRIVATE HAVE_CONFIG_H=1 PCRE2_CODE_UNIT_WIDTH=8 SUPPORT_UNICODE=1 HAVE_STDINT_H=1
          HAVE_INTTYPES_H=1 HAVE_MEMMOVE=1)
target_compile_options(flowlens_web_pcre2 PRIVATE -msimd128 -mbulk-memory -w)

# meshoptimizer's decoders for compressed bundles.
file(GLOB meshopt_sources "${meshopt_dir}/src/*.cpp")
add_library(flowlens_web_meshoptimizer STATIC ${meshopt_sources})
target_include_directories(flowlens_web_meshoptimizer SYSTEM PUBLIC ${meshopt_dir}/src)
target_compile_options(flowlens_web_meshoptimizer PRIVATE -msimd128 -mbulk-memory -w)

# The system's own code, one static library a module as in the native build, with the native
# build's names and links (docs/architecture.md draws the layers; scripts/check-layers.sh checks
# every include of these folders). Each takes every source of its folder, so that a file added
# there joins the web build as it joins the native one; EXCLUDE names the files that stay out.
function(flowlens_web_module target dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXCLUDE;SOURCES;LINKS")
  file(GLOB found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
  foreach(name IN LISTS arg_EXCLUDE)
    list(REMOVE_ITEM found "${CMAKE_SOURCE_DIR}/${dir}/${name}")
  endforeach()
  add_library(${target} STATIC ${found} ${arg_SOURCES})
  target_link_libraries(${target} PUBLIC ${arg_LINKS} flowlens_options)
endfunction()

# The loader of the program's own modules (dlopen beside the executable) stays out: the page
# is one program.
flowlens_web_module(flowlens_core platform/core EXCLUDE LoadableModule.cpp)
flowlens_web_module(flowlens_services platform/services LINKS flowlens_core)
# The packer's spool file (Linux file calls) stays out: the browser never packs a bundle.
flowlens_web_module(flowlens_gltf platform/assets/gltf EXCLUDE SpoolFile.cpp
  LINKS flowlens_core flowlens_web_meshoptimizer)
flowlens_web_module(flowlens_engine platform/engine LINKS flowlens_services flowlens_core)
flowlens_web_module(flowlens_assets platform/assets
  LINKS flowlens_gltf flowlens_engine flowlens_services flowlens_core)
# Of the data tools only the colour maps: the app's colour-map chooser offers the presets.
add_library(flowlens_colormaps STATIC
  ${CMAKE_SOURCE_DIR}/platform/assets/data/BuiltinColorMaps.cpp
  ${CMAKE_SOURCE_DIR}/platform/assets/data/ColorMap.cpp
  ${CMAKE_SOURCE_DIR}/platform/assets/data/ColorSpaces.cpp)
target_link_libraries(flowlens_colormaps PUBLIC flowlens_gltf flowlens_core flowlens_options)
flowlens_web_module(flowlens_ui platform/ui
  LINKS flowlens_assets flowlens_engine flowlens_services flowlens_core)

# The backends: of the operating system's only the files, which run on the page's file system.
# The built-in environment of the simulated world is made as in the native build.
set(default_environment ${CMAKE_SOURCE_DIR}/examples/environments/default.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${default_environment})
file(READ ${default_environment} FLOWLENS_DEFAULT_ENVIRONMENT)
configure_file(${CMAKE_SOURCE_DIR}/platform/backends/simulated_ar/DefaultEnvironment.cpp.in
               ${CMAKE_BINARY_DIR}/DefaultEnvironment.cpp @ONLY)
flowlens_web_module(flowlens_backend_simulated_ar platform/backends/simulated_ar
  SOURCES ${CMAKE_BINARY_DIR}/DefaultEnvironment.cpp LINKS flowlens_services flowlens_core)
add_library(flowlens_backend_pcre2 STATIC
  ${CMAKE_SOURCE_DIR}/platform/backends/pcre2/Pcre2Regex.cpp)
target_link_libraries(flowlens_backend_pcre2 PUBLIC flowlens_services flowlens_options
  PRIVATE flowlens_web_pcre2)
add_library(flowlens_backend_system STATIC
  ${CMAKE_SOURCE_DIR}/platform/backends/system/SystemFiles.cpp)
target_link_libraries(flowlens_backend_system PUBLIC flowlens_services flowlens_options)
flowlens_web_module(flowlens_backend_web platform/backends/web
  LINKS flowlens_backend_system flowlens_assets flowlens_services flowlens_core)
flowlens_web_module(flowlens_backend_webxr platform/backends/webxr
  LINKS flowlens_services flowlens_core)

# The renderer without its EGL and GLFW surfaces, and the page's canvas.
add_library(flowlens_render STATIC
  ${CMAKE_SOURCE_DIR}/render/GpuResourceCache.cpp
  ${CMAKE_SOURCE_DIR}/render/PngWriter.cpp
  ${CMAKE_SOURCE_DIR}/render/Projection.cpp
  ${CMAKE_SOURCE_DIR}/render/Renderer.cpp
  ${CMAKE_SOURCE_DIR}/render/ShaderSources.cpp
  ${CMAKE_SOURCE_DIR}/render/gl/GlProgram.cpp
  ${CMAKE_SOURCE_DIR}/render/gl/OffscreenTarget.cpp)
target_link_libraries(flowlens_render PUBLIC flowlens_core flowlens_options)
add_library(flowlens_render_scene STATIC ${CMAKE_SOURCE_DIR}/render/scene/SceneRenderer.cpp)
target_link_libraries(flowlens_render_scene PUBLIC flowlens_render flowlens_assets
  flowlens_engine flowlens_services flowlens_core flowlens_options)
add_library(flowlens_render_canvas STATIC
  ${CMAKE_SOURCE_DIR}/render/ui/TouchTargets.cpp
  ${CMAKE_SOURCE_DIR}/render/ui/UiLayout.cpp
  ${CMAKE_SOURCE_DIR}/render/ui/UiLayoutCheck.cpp
  ${CMAKE_SOURCE_DIR}/render/ui/UiPointer.cpp
  ${CMAKE_SOURCE_DIR}/render/ui/UiRenderer.cpp)
target_link_libraries(flowlens_render_canvas PUBLIC flowlens_render_scene flowlens_render
  flowlens_ui flowlens_assets flowlens_engine flowlens_core flowlens_options
  PRIVATE flowlens_web_imgui)
flowlens_web_module(flowlens_render_web render/web LINKS flowlens_render flowlens_core)

# The system's components and the app, as natively.
flowlens_web_module(flowlens_description description
  LINKS flowlens_ui flowlens_assets flowlens_services flowlens_engine flowlens_core)
flowlens_web_module(flowlens_animation animation
  LINKS flowlens_ui flowlens_assets flowlens_engine flowlens_core)
flowlens_web_module(flowlens_catalogue catalogue
  LINKS flowlens_description flowlens_ui flowlens_assets flowlens_services flowlens_engine
        flowlens_core)
flowlens_web_module(flowlens_marker marker
  LINKS flowlens_catalogue flowlens_animation flowlens_description flowlens_ui flowlens_assets
        flowlens_engine flowlens_services flowlens_core)
flowlens_web_module(flowlens_overlap overlap
  LINKS flowlens_catalogue flowlens_animation flowlens_description flowlens_ui flowlens_assets
        flowlens_engine flowlens_services flowlens_core)
flowlens_web_module(flowlens_controls controls
  LINKS flowlens_marker flowlens_catalogue flowlens_description flowlens_colormaps flowlens_ui
        flowlens_assets flowlens_engine flowlens_services flowlens_core)
# app/AppPlatform makes the native backends; app/web/WebPlatform is its counterpart here.
flowlens_web_module(flowlens_app app EXCLUDE AppPlatform.cpp
  LINKS flowlens_catalogue flowlens_marker flowlens_overlap flowlens_controls flowlens_animation
        flowlens_description flowlens_ui flowlens_assets flowlens_services flowlens_engine)
flowlens_web_module(flowlens_script app/script
  LINKS flowlens_ui flowlens_engine flowlens_services flowlens_core)
flowlens_web_module(flowlens_app_session app/session
  LINKS flowlens_app flowlens_script flowlens_overlap flowlens_render_canvas flowlens_render_scene
        flowlens_render flowlens_engine flowlens_services)
# The page's program: everything of app/web but its main(), which the shipped program and the
# browser bench (bench/web) each have of their own.
flowlens_web_module(flowlens_app_web app/web EXCLUDE WebMain.cpp
  LINKS flowlens_app_session flowlens_app flowlens_script flowlens_render_canvas flowlens_render_scene
        flowlens_render_web flowlens_render flowlens_backend_simulated_ar flowlens_backend_web
        flowlens_backend_webxr flowlens_backend_pcre2 flowlens_backend_system)

# Files with thread_local variables (the packer's scratch buffers, stb_image's failure reason,
# the temporary names' random source): compiled with bulk memory but without atomics (there are
# no threads here), their thread-local storage is kept, and wasm-ld 14 rejects it. Without bulk
# memory they are plain globals.
set_source_files_properties(${CMAKE_SOURCE_DIR}/platform/assets/gltf/GlbWriter.cpp
  ${CMAKE_SOURCE_DIR}/platform/assets/gltf/ImageDecoder.cpp
  ${CMAKE_SOURCE_DIR}/platform/assets/gltf/AtomicFile.cpp
  PROPERTIES COMPILE_OPTIONS -mno-bulk-memory)

# A program for the page: `main_source` over the app's libraries, linked into OUTPUT.js,
# OUTPUT.wasm and OUTPUT.data (the UI font). The shipped program is flowlens.js; the browser
# bench (bench/web) is another one.
# The UI font, as the program reads it: DejaVu Sans cut down to the glyphs the UI draws (the
# ranges of render/ui/UiRenderer.cpp's kGlyphRanges), 17 KB instead of 760 KB, with Debian's
# fonttools (pyftsubset); the same outlines and advances, so frames match the native ones drawn
# with the whole font. Without pyftsubset the whole font goes in.
set(web_font_source /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
find_program(PYFTSUBSET pyftsubset)
if(PYFTSUBSET)
  set(web_font ${CMAKE_BINARY_DIR}/font/DejaVuSans.ttf)
  add_custom_command(OUTPUT ${web_font}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/font
    COMMAND ${PYFTSUBSET} ${web_font_source}
            "--unicodes=U+0020-00FF,U+2022,U+2026,U+21BB,U+2713,U+2717"
            --no-hinting --layout-features= --output-file=${web_font}
    DEPENDS ${web_font_source}
    COMMENT "The UI font's subset for the page")
else()
  message(WARNING "pyftsubset (Debian's fonttools) is missing: the page carries the whole font")
  set(web_font ${web_font_source})
endif()
add_custom_target(flowlens_web_font DEPENDS ${web_font})

function(flowlens_web_program target output main_source)
  add_executable(${target} ${main_source})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output} SUFFIX ".js")
  target_link_libraries(${target} PRIVATE flowlens_app_web flowlens_options)
  add_dependencies(${target} flowlens_web_font)
  set(font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
  target_link_options(${target} PRIVATE
    ${web_link_options}
    -sMAX_WEBGL_VERSION=2 -sMIN_WEBGL_VERSION=2
    -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=64MB
    # Scripted runs and the blocking HTTP calls wait for the browser's event loop (docs/web.md).
    -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=262144
    "-sASYNCIFY_IMPORTS=[emscripten_sleep,flowlens_http_wait,flowlens_yield,flowlens_xr_wait_session,flowlens_xr_next_frame]"
    # Code that never waits for the page needs no unwinding: decoding bundles and JSON, drawing
    # (the renderer, Dear ImGui, fonts, images), maths and regexes, the simulated world and the
    # anchors' frame update (AR services answer from what they hold). A pattern without a
    # leading * names a function's own scope; "*x*" would also match every function with an x
    # parameter.
    "-sASYNCIFY_REMOVE=['*nlohmann*','*flowlens::gltf::*','*meshopt*','ImGui::*','ImDrawList::*','ImFont*','stbtt*','stbi*','flowlens::render::*','glm::*','pcre2_*','flowlens::SimulatedArWorld::*','flowlens::RoomRenderer::*','flowlens::ArAnchorSystem::*']"
    -sEXPORTED_RUNTIME_METHODS=[callMain,FS]
    -sEXPORTED_FUNCTIONS=[_main,_malloc,_free]
    -sINVOKE_RUN=0 -sEXIT_RUNTIME=0 -sENVIRONMENT=web
    -lhtml5.js
    "SHELL:--js-library ${CMAKE_SOURCE_DIR}/platform/backends/web/flowlens_web.js"
    "SHELL:--js-library ${CMAKE_SOURCE_DIR}/platform/backends/web/flowlens_camera.js"
    "SHELL:--js-library ${CMAKE_SOURCE_DIR}/platform/backends/webxr/flowlens_webxr.js"
    "SHELL:--preload-file ${web_font}@${font}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${web_font}
    ${CMAKE_SOURCE_DIR}/platform/backends/web/flowlens_web.js
    ${CMAKE_SOURCE_DIR}/platform/backends/web/flowlens_camera.js
    ${CMAKE_SOURCE_DIR}/platform/backends/webxr/flowlens_webxr.js)
endfunction()

flowlens_web_program(flowlens_web flowlens ${CMAKE_SOURCE_DIR}/app/web/WebMain.cpp)

# The page's script next to the program (pages of the build's own load it by this name, the
# bench's); what a server sends is made from the program and the page after the link
# (cmake/web-site.mjs): content-hashed names with precompressed siblings, index.html naming
# them, the service worker, the manifest and its icons, site-files.txt.
configure_file(${CMAKE_SOURCE_DIR}/app/web/flowlens-page.js ${CMAKE_BINARY_DIR}/flowlens-page.js
               COPYONLY)
find_program(NODE node REQUIRED)
set(web_site_sources index.html flowlens-page.js flowlens-sw.js flowlens.webmanifest)
list(TRANSFORM web_site_sources PREPEND ${CMAKE_SOURCE_DIR}/app/web/)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/site-files.txt ${CMAKE_BINARY_DIR}/index.html
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/cmake/web-site.mjs ${CMAKE_SOURCE_DIR}/app/web
          ${CMAKE_BINARY_DIR}
  DEPENDS flowlens_web ${web_site_sources} ${CMAKE_SOURCE_DIR}/cmake/web-site.mjs
  COMMENT "The page's files as a server sends them")
add_custom_target(flowlens_web_site ALL DEPENDS ${CMAKE_BINARY_DIR}/site-files.txt)

# The browser bench: a program and a page of its own, built on request (scripts/bench-web.sh).
add_subdirectory(${CMAKE_SOURCE_DIR}/bench/web ${CMAKE_BINARY_DIR}/bench/web)

# The marker tracker's worker module (flowlens-tracker.js and .wasm, app/web/tracker/): the
# vision backend's tracker on OpenCV built for WebAssembly (scripts/build-web-opencv.sh), in a
# module of its own that the page loads into a Web Worker only when marker mode first needs it.
# Without OpenCV (FLOWLENS_WEB_OPENCV empty) the page has no tracker and says so.
set(FLOWLENS_WEB_OPENCV "${CMAKE_BINARY_DIR}/opencv-wasm/install" CACHE PATH
    "OpenCV built for WebAssembly (scripts/build-web-opencv.sh installs it there)")
set(opencv_config "${FLOWLENS_WEB_OPENCV}/lib/cmake/opencv4")
if(FLOWLENS_WEB_OPENCV AND EXISTS "${opencv_config}/OpenCVConfig.cmake")
  find_package(OpenCV REQUIRED COMPONENTS core imgproc features2d calib3d video
               PATHS "${opencv_config}" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  # The vision backend but its camera sources (the camera input module and its loader): the
  # linker takes from it what the tracker uses.
  flowlens_web_module(flowlens_backend_vision platform/backends/vision
    EXCLUDE VideoSource.cpp PlainCameraService.cpp CameraInputModule.cpp OpenCvCameraInput.cpp
    LINKS flowlens_services flowlens_core)
  target_include_directories(flowlens_backend_vision SYSTEM PUBLIC ${OpenCV_INCLUDE_DIRS})
  target_link_libraries(flowlens_backend_vision PUBLIC ${OpenCV_LIBS})
  add_executable(flowlens_web_tracker ${CMAKE_SOURCE_DIR}/app/web/tracker/TrackerWorker.cpp)
  target_link_libraries(flowlens_web_tracker PRIVATE flowlens_backend_vision flowlens_options)
  set_target_properties(flowlens_web_tracker PROPERTIES OUTPUT_NAME flowlens-tracker SUFFIX ".js")
  set(tracker_worker_js ${CMAKE_SOURCE_DIR}/app/web/tracker/tracker-worker.js)
  target_link_options(flowlens_web_tracker PRIVATE
    ${web_link_options}
    -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=32MB -sENVIRONMENT=worker
    -sEXPORTED_RUNTIME_METHODS=[UTF8ToString] -sEXIT_RUNTIME=0
    "SHELL:--pre-js ${tracker_worker_js}")
  set_property(TARGET flowlens_web_tracker APPEND PROPERTY LINK_DEPENDS ${tracker_worker_js})
  add_dependencies(flowlens_web flowlens_web_tracker)
else()
  message(STATUS "No OpenCV for WebAssembly in ${FLOWLENS_WEB_OPENCV}: the page has no tracker "
                 "(scripts/build-web-opencv.sh builds it)")
endif()
