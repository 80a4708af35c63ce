# With Ninja, a target's automoc step reruns only when a file it scanned last
# time changed: a header that joins the target later (a new file picked up by a
# source glob, or one a merge brings) is never scanned, and the library links
# without its moc code. So at the end of each configure, every target whose
# source list differs from the one its automoc step last saw loses its stamp,
# and that step alone runs again.
function(vl_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    vl_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(vl_refresh_autogen_stamps)
  vl_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(seen_dir ${CMAKE_BINARY_DIR}/CMakeFiles/vl_autogen_sources)
  foreach(t ${targets})
    get_target_property(moc ${t} AUTOMOC)
    if(NOT moc)
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    get_target_property(bin ${t} BINARY_DIR)
    set(record ${seen_dir}/${t}.txt)
    set(old "")
    if(EXISTS ${record})
      file(READ ${record} old)
    endif()
    if(NOT "${old}" STREQUAL "${sources}")
      file(WRITE ${record} "${sources}")
      file(REMOVE ${bin}/${t}_autogen/timestamp)
    endif()
  endforeach()
endfunction()
