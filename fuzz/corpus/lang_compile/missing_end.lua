f = function()

 y()