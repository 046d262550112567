import { createApp } from 'vue';
import { Quasar } from 'quasar';
import '@quasar/extras/roboto-font/roboto-font.css';
import '@quasar/extras/material-icons/material-icons.css';
import 'quasar/dist/quasar.css';
import './css/app.css';

import App from './App.vue';
import { startBridge } from './bridge';
import { quasarOptions } from './quasar-options';
import { createAppRouter } from './router';

startBridge();
createApp(App).use(Quasar, quasarOptions).use(createAppRouter()).mount('#q-app');
