# The demo UI context (demo_frame.cpp) that the rendering tests and benchmarks draw on, compiled
# once for all of them rather than once in each program.
if(NOT TARGET zemb_demo_frame)
  add_library(zemb_demo_frame STATIC ${CMAKE_CURRENT_LIST_DIR}/demo_frame.cpp)
  target_include_directories(zemb_demo_frame PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(zemb_demo_frame PUBLIC zemb_ui)
endif()
