# How the programs are installed and run on the controller: each program's CMakeLists calls
# qo_install_program beside its add_executable, which installs the program into vum/bin and
# writes its systemd unit from service.in. The controller's layout is the install prefix "/"
# (the default here), staged with DESTDIR:
#   DESTDIR=/tmp/stage cmake --install build
# The programs find their files under fixed /vum paths, so the units name /vum/bin whatever
# the prefix; another prefix only stages the files.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX / CACHE PATH "Install prefix; the controller's layout is /" FORCE)
endif()

set(QO_INSTALL_BIN vum/bin)
set(QO_INSTALL_LIB vum/lib)
set(QO_INSTALL_UNITS lib/systemd/system)
# Installed programs find the data-object library beside them.
set(CMAKE_INSTALL_RPATH "$ORIGIN/../lib")
set(QO_SERVICE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/service.in)
# Queue memory of every unit (LimitMSGQUEUE), in bytes: the queues of all the programs at
# their default geometry, with room for a few more; the arithmetic is in docs/install.md. The
# same figure as the programs' own raise (qo_set_mqueue_limits).
set(QO_UNIT_MSGQUEUE 851968000)
set(QO_SERVICE_UNIT_DIR ${CMAKE_BINARY_DIR}/units)

# qo_install_program(<target> UNIT <name> DESCRIPTION <text> [NOTIFY] [WATCHDOG_SEC <s>]
#                    [KILL_MODE <mode>] [ARGS <arg>...])
#   UNIT          the unit's name without ".service"; other programs may restart it by name
#   NOTIFY        the program reports READY=1: Type=notify, so units ordered after it wait for it
#   WATCHDOG_SEC  the program feeds the service manager's watchdog: WatchdogSec
#   KILL_MODE     mixed for a program that stops its own children on SIGTERM
#   ARGS          the program's arguments
# Every program but the broker is ordered after it and needs it: they register with it at start.
# PartOf: a restart of the broker, the service manager's own after a crash included, restarts
# them too (Requires= passes on explicit stops and restarts only).
function(qo_install_program target)
  cmake_parse_arguments(PARSE_ARGV 1 unit "NOTIFY" "UNIT;DESCRIPTION;WATCHDOG_SEC;KILL_MODE" "ARGS")
  if(NOT unit_UNIT OR NOT unit_DESCRIPTION)
    message(FATAL_ERROR "qo_install_program(${target}): UNIT and DESCRIPTION are required")
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${QO_INSTALL_BIN})
  # The install tests build what is installed.
  set_property(GLOBAL APPEND PROPERTY QO_INSTALLED_PROGRAMS ${target})

  set(QO_UNIT_DESCRIPTION "${unit_DESCRIPTION}")
  set(QO_UNIT_DEPENDENCIES "")
  if(NOT unit_UNIT STREQUAL "pushpull_data")
    set(QO_UNIT_DEPENDENCIES "Requires=pushpull_data.service\nAfter=pushpull_data.service\nPartOf=pushpull_data.service\n")
  endif()
  if(unit_NOTIFY)
    set(QO_UNIT_TYPE notify)
  else()
    set(QO_UNIT_TYPE exec)
  endif()
  set(QO_UNIT_EXEC "/${QO_INSTALL_BIN}/${target}")
  foreach(arg ${unit_ARGS})
    string(APPEND QO_UNIT_EXEC " ${arg}")
  endforeach()
  set(QO_UNIT_SERVICE_EXTRA "")
  if(unit_WATCHDOG_SEC)
    string(APPEND QO_UNIT_SERVICE_EXTRA "WatchdogSec=${unit_WATCHDOG_SEC}\n")
  endif()
  if(unit_KILL_MODE)
    string(APPEND QO_UNIT_SERVICE_EXTRA "KillMode=${unit_KILL_MODE}\n")
  endif()
  configure_file(${QO_SERVICE_TEMPLATE} ${QO_SERVICE_UNIT_DIR}/${unit_UNIT}.service @ONLY)
  install(FILES ${QO_SERVICE_UNIT_DIR}/${unit_UNIT}.service DESTINATION ${QO_INSTALL_UNITS})
endfunction()
