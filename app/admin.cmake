# The console's administration actions: settings, system page, power and
# service actions. Plain functions over the store, the runner and the
# environment, so they are tested without a server.
add_library(wexo_app_admin STATIC
  ${CMAKE_CURRENT_LIST_DIR}/etc_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/power_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_info.cpp
)
target_include_directories(wexo_app_admin PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(wexo_app_admin PUBLIC wexo_common)
