# Simulator and phone items, the tool inventory of a scan with git upkeep over its worker pool,
# and the re-reading of one tool item before and after its command runs.
target_sources(quorvel-safety PRIVATE
  src/tools_simctl.cpp
  src/tools_phone_items.cpp)

quorvel_add_test(safety_tools_simctl_test tests/tools_simctl_test.cpp quorvel-safety)
quorvel_add_test(safety_tools_phone_items_test tests/tools_phone_items_test.cpp quorvel-safety)

target_sources(quorvel-safety PRIVATE src/tools_inventory.cpp)
quorvel_add_test(safety_tools_inventory_test tests/tools_inventory_test.cpp quorvel-safety)
