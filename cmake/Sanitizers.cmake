# One sanitizer configuration: AddressSanitizer with UndefinedBehaviorSanitizer, applied to
# everything built in the tree, and every report is fatal.
if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
