# The application configuration in config/app.json becomes compile-time constants.
set(SWEEPKIN_CONFIG_FILE ${CMAKE_SOURCE_DIR}/config/app.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SWEEPKIN_CONFIG_FILE})
file(READ ${SWEEPKIN_CONFIG_FILE} _sweepkin_config)
string(JSON SWEEPKIN_PRODUCT_NAME GET "${_sweepkin_config}" productName)
set(SWEEPKIN_VERSION ${PROJECT_VERSION})
string(JSON SWEEPKIN_IDENTIFIER GET "${_sweepkin_config}" identifier)
if(NOT SWEEPKIN_IDENTIFIER MATCHES "^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$")
  message(FATAL_ERROR "config/app.json: identifier must be a reverse domain name")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/generated/sweepkin_config.hpp.in
"#pragma once
// Generated from config/app.json at configure time.
namespace sk::config {
inline constexpr const char* product_name = \"@SWEEPKIN_PRODUCT_NAME@\";
inline constexpr const char* version = \"@SWEEPKIN_VERSION@\";
inline constexpr const char* identifier = \"@SWEEPKIN_IDENTIFIER@\";
}
")
configure_file(${CMAKE_BINARY_DIR}/generated/sweepkin_config.hpp.in ${CMAKE_BINARY_DIR}/generated/sweepkin_config.hpp @ONLY)
add_custom_target(sweepkin_config_header)
