# The subsystem folders from the bottom up, and for each the folders it may
# include and link. A folder never reaches above itself.
set(BRAMBLETON_LAYERS log platform core net config download seed widgets window app)
set(BRAMBLETON_LAYER_log "")
set(BRAMBLETON_LAYER_platform log)
set(BRAMBLETON_LAYER_core log platform)
set(BRAMBLETON_LAYER_net log platform core)
set(BRAMBLETON_LAYER_config log platform core net)
set(BRAMBLETON_LAYER_download log platform core net config)
set(BRAMBLETON_LAYER_seed log platform core net config download)
set(BRAMBLETON_LAYER_widgets log platform core)
set(BRAMBLETON_LAYER_window log platform core net config download seed widgets)
set(BRAMBLETON_LAYER_app log platform core net config download seed widgets window)
