document.body.textContent = "report";
